// The reference for `velto-bench peers`: the MCP server a developer would
// write with the official TypeScript SDK. McpServer over stdio, the same 13
// tools with the same names, descriptions and argument schemas (as close as
// zod gets to our JSON Schemas), and handlers that answer with a fixed text,
// the one velto-mcp gives when the app is not open.
//
// The SDK comes from tests/e2e/node_modules (scripts/install-deps installs
// it there); it is imported by path so that nothing else needs installing.
const modules = new URL('../../tests/e2e/node_modules/', import.meta.url);
const { McpServer } = await import(
  new URL('@modelcontextprotocol/sdk/dist/esm/server/mcp.js', modules).href);
const { StdioServerTransport } = await import(
  new URL('@modelcontextprotocol/sdk/dist/esm/server/stdio.js', modules).href);
const { z } = await import(new URL('zod/index.js', modules).href);

const notOpen = 'Velto is not open. Ask the person to open the Velto app, then try again.';

const instructions =
  'Velto is a Mac app that maps what is using the disk. These tools read its latest scan and ' +
  'control its window. Sizes are bytes on disk, written as Finder shows them. Every entry ' +
  'carries a verdict: "safe" (rebuilds itself or downloads again), "your_call" (the ' +
  'person\'s own files or a choice only they can make) or "leave" (macOS or an installed ' +
  'app). You cannot delete anything. To free space, call propose_cleanup: Velto shows the plan ' +
  'and the person presses the button that moves the items to the Trash. While you talk, use ' +
  'show and highlight so the map follows the conversation; both bring the Map into view. Velto ' +
  'has two views: the Map, and Free Up Space, a ticked list of everything safe to delete, ' +
  'grouped by category. Call current_view to see which one the person is on and what is ' +
  'ticked; call select_for_cleanup to tick or untick entries there, by category, by entry, or ' +
  'by a folder (everything safe under it). Ticking deletes nothing either: the person still ' +
  'presses Move to Trash. Folders under 1 MB and files under 10 MB are not listed ' +
  'individually.';

// The property forms of our catalogue. Optional arguments are .optional(),
// which is how zod leaves them out of "required".
const plain = () => z.string();
const described = (text) => z.string().describe(text);
const integer = (text) => z.number().int().describe(text);
const strings = () => z.array(z.string());

const tools = [
  ['disk_overview',
    'Totals for the disk, the largest top-level folders, and how much is safe to delete by ' +
    'category. Start here.',
    {}],
  ['list_folder',
    'The largest entries directly inside a folder, each with its size and verdict.',
    {
      path: described('Folder path. `~` is the home folder.'),
      limit: integer('How many entries, largest first. Default 20.').optional(),
    }],
  ['explain',
    'What one folder or file is, its verdict and why, and how to remove it if that is possible.',
    { path: plain() }],
  ['find_reclaimable',
    'Everything that is safe to delete, grouped by category, optionally only under one folder.',
    {
      under: described('Only look inside this folder.').optional(),
      limit: integer('How many entries to list per category. Default 8.').optional(),
    }],
  ['largest_files',
    'The largest single files, optionally only under one folder.',
    { under: plain().optional(), limit: integer('Default 20.').optional() }],
  ['search',
    'Folders and large files whose name contains some text, largest first.',
    {
      name: described('Text to look for in names, ignoring case.'),
      limit: integer('Default 20.').optional(),
    }],
  ['show',
    'Zooms Velto\'s map to a folder so the person sees what you are talking about.',
    { path: plain() }],
  ['highlight',
    'Lights up entries in Velto\'s map with a caption, replacing any earlier highlight. Pass ' +
    'no paths to clear it.',
    {
      paths: strings().optional(),
      label: described('A few words shown with the highlight, such as "Rebuildable: 92 GB".')
        .optional(),
    }],
  ['propose_cleanup',
    'Puts a cleanup plan in front of the person. Velto shows the items and a button that moves ' +
    'them to the Trash; nothing is removed until they press it. Paths Velto will not allow are ' +
    'returned with the reason.',
    {
      title: described('A few words naming the plan.'),
      items: z.array(z.object({
        path: plain(),
        reason: described('One sentence the person will read: why this can go and what it ' +
          'costs.').optional(),
      })),
    }],
  ['scan',
    'Starts a fresh scan of the disk. It takes about a minute; call disk_overview afterwards.',
    {}],
  ['current_view',
    'What the person is looking at in Velto right now, and what is ticked in Free Up Space, by ' +
    'category.',
    {}],
  ['open_view',
    'Brings one of Velto\'s two views into view.',
    { view: z.enum(['map', 'free_up_space']) }],
  ['select_for_cleanup',
    'Ticks or unticks entries in Free Up Space and brings it into view. Each target is a ' +
    'category name (such as "Build output"), the path of an entry, or a folder, meaning every ' +
    'safe-to-delete entry under it. Applied in order: only (untick everything else first), then ' +
    'tick, then untick. Nothing is deleted.',
    {
      tick: strings().optional(),
      untick: strings().optional(),
      only: strings().describe('Tick exactly these and untick everything else.').optional(),
    }],
];

const server = new McpServer({ name: 'velto', version: '1' }, { instructions });
for (const [name, description, inputSchema] of tools) {
  server.registerTool(name, { description, inputSchema }, async () => ({
    content: [{ type: 'text', text: notOpen }],
    isError: true,
  }));
}
await server.connect(new StdioServerTransport());
