/*
 * Keeps the table that describes each tool and turns it into the JSON a client gets from
 * tools/list. A row joins the name, title and description with a function that builds the argument
 * schema, the behaviour hints and the handler, so what is listed and what findTool() returns come
 * from the same place. build() walks the table in order for one shape, calling each row's schema
 * function, and toolCatalogue() keeps the result for all three shapes. The small helpers at the
 * top are the pieces from which the schemas are put together.
 */
#include "tools/catalogue.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "tools/tools_history.h"
#include "tools/tools_plan.h"
#include "tools/tools_reports.h"
#include "tools/tools_selection.h"
#include "tools/tools_view.h"

namespace velto {

namespace {

using json::Value;

// The property forms a schema may take; nothing else (no defaults, no bounds)
// ever appears in the catalogue.
Value plainString() { return Value::object({{"type", "string"}}); }

Value describedString(const char* description) {
  return Value::object({{"type", "string"}, {"description", description}});
}

Value describedInteger(const char* description) {
  return Value::object({{"type", "integer"}, {"description", description}});
}

Value stringList() { return Value::object({{"type", "array"}, {"items", plainString()}}); }

Value describedStringList(const char* description) {
  return Value::object({{"type", "array"}, {"items", plainString()}, {"description", description}});
}

// Limits a string to the listed words: choice({"map", "free_up_space"}) gives {"type": "string",
// "enum": ["map", "free_up_space"]}.
Value choice(std::initializer_list<const char*> allowed) {
  Value values = Value::array();
  for (const char* a : allowed) values.push_back(a);
  return Value::object({{"type", "string"}, {"enum", std::move(values)}});
}

using Properties = std::initializer_list<std::pair<const char*, Value>>;

// Names in `required` are not compared with the properties, so a misspelt one would reach clients
// as an argument that has no description.
Value objectSchema(Properties properties, std::initializer_list<const char*> required) {
  // Starting from an explicit empty object and, below, an empty array matters for tools without
  // arguments: they get "properties": {} and "required": [], where a default-made value would be
  // null.
  Value props = Value::object();
  // The elements of an initializer list are const, so each schema is copied here and cannot be
  // moved. If a name is given twice, the later schema replaces the earlier.
  for (const auto& [name, schema] : properties) props[name] = schema;
  Value req = Value::array();
  for (const char* r : required) req.push_back(r);
  return Value::object(
      {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(req)}});
}

// The item schema is taken by value and moved in, so a nested schema built in the call is not
// copied again at this step.
Value objectList(Value itemSchema) {
  return Value::object({{"type", "array"}, {"items", std::move(itemSchema)}});
}

// The scan tool runs through the host alone; it needs no scan to start one.
std::string scanTool(const ToolContext& ctx) { return tools::scan(ctx.host); }

// Reports and current_view: they read the scan or the view.
constexpr ToolHints kReads{.readOnly = true, .idempotent = true};
// They change what the window shows (zoom, highlight, view, ticks) to a state
// the arguments name, so the same call again changes nothing more.
constexpr ToolHints kSteers{.readOnly = false, .idempotent = true};
// Each call adds something: a new plan and its script, a new scan.
constexpr ToolHints kAddsEachTime{.readOnly = false, .idempotent = false};

// tools/list shows the tools in this order.
const ToolEntry kRegistry[] = {
    {"disk_overview", "Disk overview",
     "Totals for the disk, the largest top-level folders, and how much is safe to "
     "delete by category. Start here.",
     [] { return objectSchema({}, {}); }, true, kReads, tools::overview},
    {"list_folder", "List a folder",
     "The largest entries directly inside a folder, each with its size and verdict.",
     [] {
       // The default of 20 is only words for the client. The schema carries no default value, so
       // the number itself has to come from the handler, and the two must be changed together.
       return objectSchema(
           {{"path", describedString("Folder path. `~` is the home folder.")},
            {"limit", describedInteger("How many entries, largest first. Default 20.")}},
           {"path"});
     },
     true, kReads, tools::listFolder},
    {"explain", "Explain an entry",
     "What one folder or file is, its verdict and why, and how to remove it if "
     "that is possible.",
     [] {
       return objectSchema({{"path", plainString()}}, {"path"});
     },
     true, kReads, tools::explain},
    {"find_reclaimable", "Find space to free",
     "Everything that is safe to delete, grouped by category, optionally only under one folder.",
     [] {
       // Nothing is required, so a call without arguments is valid; leaving out `under` means the
       // whole scan is meant.
       return objectSchema(
           {{"under", describedString("Only look inside this folder.")},
            {"limit", describedInteger("How many entries to list per category. Default 8.")}},
           {});
     },
     true, kReads, tools::findReclaimable},
    {"largest_files", "Largest files",
     "The largest single files, optionally only under one folder.",
     [] {
       return objectSchema({{"under", plainString()}, {"limit", describedInteger("Default 20.")}},
                           {});
     },
     true, kReads, tools::largestFiles},
    {"search", "Search by name",
     "Folders and large files whose name contains some text, largest first.",
     [] {
       // The name is required because there is nothing to search for without it; the limit can be
       // left out.
       return objectSchema({{"name", describedString("Text to look for in names, ignoring case.")},
                            {"limit", describedInteger("Default 20.")}},
                           {"name"});
     },
     true, kReads, tools::search},
    {"show", "Show a folder on the map",
     "Zooms Velto's map to a folder so the person sees what you are talking about.",
     [] {
       return objectSchema({{"path", plainString()}}, {"path"});
     },
     true, kSteers, tools::show},
    {"highlight", "Highlight entries on the map",
     "Lights up entries in Velto's map with a caption, replacing any earlier "
     "highlight. Pass no paths to clear it.",
     [] {
       // `paths` must stay out of the required names: a call without it is the documented way to
       // clear the highlight.
       return objectSchema({{"paths", stringList()},
                            {"label", describedString("A few words shown with the highlight, "
                                                      "such as \"Rebuildable: 92 GB\".")}},
                           {});
     },
     true, kSteers, tools::highlight},
    {"propose_cleanup", "Propose a cleanup plan",
     "Puts a cleanup plan in front of the person. Velto shows the items and a button that moves "
     "them to the Trash; nothing is removed until they press it. Paths Velto will not allow are "
     "returned with the reason.",
     [] {
       // A list of objects inside an object: each item has its own required list, so an item needs
       // a path but may come without a reason, while the plan as a whole needs both title and
       // items.
       return objectSchema(
           {{"title", describedString("A few words naming the plan.")},
            {"items", objectList(objectSchema(
                          {{"path", plainString()},
                           {"reason", describedString("One sentence the person will read: why this "
                                                      "can go and what it costs.")}},
                          {"path"}))}},
           {"title", "items"});
     },
     true, kAddsEachTime, tools::proposeCleanup},
    {"scan", "Scan the disk",
     "Starts a fresh scan of the disk. It takes about a minute; call disk_overview "
     "afterwards.",
     [] { return objectSchema({}, {}); }, false, kAddsEachTime, scanTool},
    {"current_view", "Current view",
     "What the person is looking at in Velto right now, and what is ticked in Free "
     "Up Space, by category.",
     [] { return objectSchema({}, {}); }, true, kReads, tools::currentView},
    {"open_view", "Open a view", "Brings one of Velto's two views into view.",
     [] {
       // The two words are the values a client may send, so a renamed view has to be changed here
       // and in the handler together.
       return objectSchema({{"view", choice({"map", "free_up_space"})}}, {"view"});
     },
     true, kSteers, tools::openView},
    {"select_for_cleanup", "Select for cleanup",
     "Ticks or unticks entries in Free Up Space and brings it into view. Each target is a "
     "category name (such as \"Build output\"), the path of an entry, or a folder, meaning every "
     "safe-to-delete entry under it. Applied in order: only (untick everything else first), then "
     "tick, then untick. Nothing is deleted.",
     [] {
       // The three lists may be combined in one call. The order in which they apply appears in the
       // description alone, since a schema cannot express it.
       return objectSchema(
           {{"tick", stringList()},
            {"untick", stringList()},
            {"only", describedStringList("Tick exactly these and untick everything else.")}},
           {});
     },
     true, kSteers, tools::selectForCleanup},
    // Added after the first thirteen, which clients know in that order.
    {"compare_scans", "Compare with an earlier scan",
     "What changed since an earlier scan of the same folder: the total, the entries that grew or "
     "shrank most, and those that appeared or disappeared, each with its verdict. Brings Velto's "
     "Changes view into view. Entries are matched by path, so a folder that moved shows as gone "
     "and new. Nothing is changed.",
     [] {
       // `since` accepts a word, a day or a number of days, so it is declared as plain text;
       // telling the forms apart is left to the code that reads the argument.
       return objectSchema(
           {{"since", describedString("Which earlier scan: \"last\" (the default), the previous "
                                      "one; a day such as \"2026-12-01\", the newest scan on or "
                                      "before it; or a number of days such as \"7d\".")},
            {"under",
             describedString("Only compare inside this folder. Default: the scan's root.")},
            {"limit", describedInteger("How many entries per list, largest change first. "
                                       "Default 10.")}},
           {});
     },
     true, kReads, tools::compareScans},
};

// Builds one complete catalogue. The plain shape has name, description and input schema; annotated
// adds the hints with the title inside them; titled also puts the title on the tool itself.
Value build(ToolShape shape) {
  Value tools = Value::array();
  for (const ToolEntry& entry : kRegistry) {
    // The schema function runs here, once for each shape, so every catalogue owns its own copy of
    // the schema.
    Value tool = Value::object({{"name", entry.name},
                                {"description", entry.description},
                                {"inputSchema", entry.inputSchema()}});
    if (shape != ToolShape::plain) {
      if (shape == ToolShape::titled) tool["title"] = entry.title;
      // The title inside too: 2025-03-26, the first revision with
      // annotations, reads it only there.
      tool["annotations"] = Value::object({{"title", entry.title},
                                           {"readOnlyHint", entry.hints.readOnly},
                                           {"destructiveHint", false},
                                           {"idempotentHint", entry.hints.idempotent},
                                           {"openWorldHint", false}});
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

// The span refers to the static table, so it stays valid while the program runs and the caller
// owns nothing.
std::span<const ToolEntry> toolRegistry() { return kRegistry; }

// Compares names exactly, including case, and returns a pointer into the table, or null for an
// unknown name. The map view's map_data is not in the table, so it is not found here.
const ToolEntry* findTool(std::string_view name) {
  for (const ToolEntry& entry : kRegistry)
    if (entry.name == name) return &entry;
  return nullptr;
}

const json::Value& toolCatalogue(ToolShape shape) {
  // One catalogue per shape, in the enumeration's order.
  static const std::array<json::Value, 3> catalogues = {
      build(ToolShape::plain), build(ToolShape::annotated), build(ToolShape::titled)};
  // The returned reference is to data shared by all callers; whoever wants to add to a catalogue
  // must copy it first. The first call builds all three, and the language makes that safe when
  // several threads arrive together.
  return catalogues[static_cast<std::size_t>(shape)];
}

// Gives the fullest shape, with the title both on the tool and inside its annotations.
const json::Value& annotatedToolCatalogue() { return toolCatalogue(ToolShape::titled); }

}  // namespace velto
