// Stands in for d3-hierarchy when velto-app was built without the npm
// packages (scripts/install-deps installs them): the page says so.
window.veltoTreemapMissing = true;
