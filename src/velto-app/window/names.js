// Velto's sizes and names as people read them, shared by the window's page
// and the map view in a conversation (inlined there): sizes written as the
// app writes them, and names whose hidden characters show as escapes.
"use strict";

// Sizes as the app writes them: decimal units, KB without a fraction digit,
// MB with one, GB and TB with two, halves rounded away from zero.
function bytes(count) {
  if (count === 0) return "Zero KB";
  if (count < 0) return "-" + bytes(-count);
  const units = [["KB", 1e3, 0], ["MB", 1e6, 1], ["GB", 1e9, 2], ["TB", 1e12, 2]];
  let i = count < 1e6 ? 0 : count < 1e9 ? 1 : count < 1e12 ? 2 : 3;
  for (;;) {
    const [name, divisor, digits] = units[i];
    const scale = 10n ** BigInt(digits);
    const d = BigInt(divisor);
    const rounded = (BigInt(Math.round(count)) * scale * 2n + d) / (2n * d);
    if (i < 3 && rounded >= 1000n * scale) {
      i += 1;
      continue;
    }
    const whole = (rounded / scale).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
    const fraction = (rounded % scale).toString().padStart(digits, "0").replace(/0+$/, "");
    return whole + (fraction ? "." + fraction : "") + " " + name;
  }
}

// The app writes control, bidirectional and line-breaking characters in
// names as visible escapes; anything that still arrives raw is escaped here
// the same way, so that no name can reorder or break what is around it.
// The same set as the app's (text::hiddenCharacters; a test compares them).
const hiddenCharacters = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u200b-\u200d\u200e-\u200f\u2028-\u2029\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff\u{e0000}-\u{e007f}]/gu;
function visible(text) {
  return String(text).replace(hiddenCharacters, (c) => {
    if (c === "\n") return "\\n";
    if (c === "\t") return "\\t";
    if (c === "\r") return "\\r";
    const code = c.codePointAt(0);
    const hex = code.toString(16).toUpperCase();
    if (code < 0x80) return "\\x" + hex.padStart(2, "0");
    return code > 0xffff ? "\\U" + hex.padStart(8, "0") : "\\u" + hex.padStart(4, "0");
  });
}

// A text of the assistant's (a title, a caption), visible and isolated from
// the text around it.
function isolated(text) {
  const bdi = document.createElement("bdi");
  bdi.textContent = visible(text);
  return bdi;
}
