/*
 * Builds the list of tools offered to a client, as one JSON array whose entries each pair a name
 * and a description with a JSON Schema for the arguments. Small helpers make the schema fragments,
 * objectSchema joins them into an argument object, tool wraps that into an entry, and build lines
 * the entries up. toolCatalogue hands out the finished array, which is built once and then only
 * read. Nothing here runs a tool or checks arguments.
 */
#include "catalogue.h"

#include <initializer_list>
#include <string>
#include <utility>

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

// A string limited to the listed values: choice({"map", "free_up_space"}) gives {"type": "string",
// "enum": ["map", "free_up_space"]}.
Value choice(std::initializer_list<const char*> allowed) {
  Value values = Value::array();
  for (const char* a : allowed) values.push_back(a);
  return Value::object({{"type", "string"}, {"enum", std::move(values)}});
}

using Properties = std::initializer_list<std::pair<const char*, Value>>;

// Each property is a name with its schema, and `required` repeats the names that must be present.
// The two lists are not compared here, so a renamed property has to be renamed in both.
Value objectSchema(Properties properties, std::initializer_list<const char*> required) {
  // Starting from an explicit object and array keeps a tool without arguments well formed: its
  // schema has "properties": {} and "required": [].
  Value props = Value::object();
  // Elements of an initializer_list are const, so each schema is copied into place, not moved.
  for (const auto& [name, schema] : properties) props[name] = schema;
  Value req = Value::array();
  for (const char* r : required) req.push_back(r);
  return Value::object(
      {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(req)}});
}

Value objectList(Value itemSchema) {
  return Value::object({{"type", "array"}, {"items", std::move(itemSchema)}});
}

// The three keys are the ones the Model Context Protocol uses for a tool, so their spelling,
// capitals included, is fixed.
Value tool(const char* name, const char* description, Value inputSchema) {
  return Value::object(
      {{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}});
}

// The array keeps the order of these calls, which puts disk_overview, the one whose text says to
// start there, first.
Value build() {
  Value tools = Value::array();
  tools.push_back(
      tool("disk_overview",
           "Totals for the disk, the largest top-level folders, and how much is safe to "
           "delete by category. Start here.",
           objectSchema({}, {})));
  // Only `path` is required. The default of 20 exists just as words in the description, so editing
  // it changes what the client is told and no value in the schema.
  tools.push_back(tool(
      "list_folder",
      "The largest entries directly inside a folder, each with its size and verdict.",
      objectSchema({{"path", describedString("Folder path. `~` is the home folder.")},
                    {"limit", describedInteger("How many entries, largest first. Default 20.")}},
                   {"path"})));
  tools.push_back(tool("explain",
                       "What one folder or file is, its verdict and why, and how to remove it if "
                       "that is possible.",
                       objectSchema({{"path", plainString()}}, {"path"})));
  tools.push_back(tool(
      "find_reclaimable",
      "Everything that is safe to delete, grouped by category, optionally only under one folder.",
      objectSchema(
          {{"under", describedString("Only look inside this folder.")},
           {"limit", describedInteger("How many entries to list per category. Default 8.")}},
          {})));
  tools.push_back(tool(
      "largest_files", "The largest single files, optionally only under one folder.",
      objectSchema({{"under", plainString()}, {"limit", describedInteger("Default 20.")}}, {})));
  tools.push_back(
      tool("search", "Folders and large files whose name contains some text, largest first.",
           objectSchema({{"name", describedString("Text to look for in names, ignoring case.")},
                         {"limit", describedInteger("Default 20.")}},
                        {"name"})));
  tools.push_back(
      tool("show", "Zooms Velto's map to a folder so the person sees what you are talking about.",
           objectSchema({{"path", plainString()}}, {"path"})));
  // `paths` stays out of the required list because leaving it out is how a highlight is cleared.
  tools.push_back(
      tool("highlight",
           "Lights up entries in Velto's map with a caption, replacing any earlier "
           "highlight. Pass no paths to clear it.",
           objectSchema({{"paths", stringList()},
                         {"label", describedString("A few words shown with the highlight, "
                                                   "such as \"Rebuildable: 92 GB\".")}},
                        {})));
  // Two levels of schema: the plan needs both `title` and `items`, while an item needs only its
  // `path`, so an entry without a `reason` still fits.
  tools.push_back(tool(
      "propose_cleanup",
      "Puts a cleanup plan in front of the person. Velto shows the items and a button that moves "
      "them to the Trash; nothing is removed until they press it. Paths Velto will not allow are "
      "returned with the reason.",
      objectSchema(
          {{"title", describedString("A few words naming the plan.")},
           {"items", objectList(objectSchema(
                         {{"path", plainString()},
                          {"reason", describedString("One sentence the person will read: why this "
                                                     "can go and what it costs.")}},
                         {"path"}))}},
          {"title", "items"})));
  // The description names another tool as plain text; renaming disk_overview means changing it
  // here too.
  tools.push_back(
      tool("scan",
           "Starts a fresh scan of the disk. It takes about a minute; call disk_overview "
           "afterwards.",
           objectSchema({}, {})));
  tools.push_back(
      tool("current_view",
           "What the person is looking at in Velto right now, and what is ticked in Free "
           "Up Space, by category.",
           objectSchema({}, {})));
  tools.push_back(tool("open_view", "Brings one of Velto's two views into view.",
                       objectSchema({{"view", choice({"map", "free_up_space"})}}, {"view"})));
  // The schema cannot express an order between properties, so the description carries it. By that
  // order, `only` with /a, `tick` with /b and `untick` with /a leaves just /b ticked.
  tools.push_back(tool(
      "select_for_cleanup",
      "Ticks or unticks entries in Free Up Space and brings it into view. Each target is a "
      "category name (such as \"Build output\"), the path of an entry, or a folder, meaning every "
      "safe-to-delete entry under it. Applied in order: only (untick everything else first), then "
      "tick, then untick. Nothing is deleted.",
      objectSchema(
          {{"tick", stringList()},
           {"untick", stringList()},
           {"only", describedStringList("Tick exactly these and untick everything else.")}},
          {})));
  return tools;
}

}  // namespace

const json::Value& toolCatalogue() {
  // Built on the first call; C++ makes other threads calling at that moment wait until it is
  // complete. Later calls return the same object, so callers may keep the reference while the
  // program runs.
  static const json::Value tools = build();
  return tools;
}

}  // namespace velto
