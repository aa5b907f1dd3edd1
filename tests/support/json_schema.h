/*
 * Walks a schema and a JSON value side by side and gathers the mismatches as lines of text, each
 * led by the path into the value. faults() starts at the root; check() takes the words of one
 * schema object in turn and calls itself for properties, items, allOf, if/then and $ref, which add
 * to the same list, save for the condition of an if. A value that does not conform is reported in
 * the list, whereas a schema this check cannot handle throws.
 */
#pragma once
// A JSON Schema check for the part of the 2020-12 vocabulary the suite's schemas use:
// type, const, enum, required, properties, items, minItems, minimum, maximum, allOf,
// if/then and local $ref ("#/$defs/NAME"). A schema word outside that part is itself a
// fault, so that a schema never relies on a check this one silently leaves out.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velnor::test_support {

class JsonSchema {
 public:
  explicit JsonSchema(nlohmann::json schema) : root_(std::move(schema)) {}

  // What is wrong with `value`, one line per fault; empty when it conforms.
  std::vector<std::string> faults(const nlohmann::json& value) const {
    std::vector<std::string> found;
    check(root_, value, "", found);
    return found;
  }

 private:
  // An integer is judged by how the number is stored: 2 passes as integer and as number, 2.0 as
  // number alone. A type name not listed here matches nothing, so a misspelt one shows as a fault
  // of the value.
  static bool has_type(const nlohmann::json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
  }

  // What follows the prefix is one key of the root's $defs: "#/$defs/pin" looks up "pin". A deeper
  // path is not followed, and $defs nested in a sub-schema are not searched.
  const nlohmann::json& resolve(const std::string& ref) const {
    const std::string prefix = "#/$defs/";
    if (!ref.starts_with(prefix) || !root_["$defs"].contains(ref.substr(prefix.size())))
      throw std::runtime_error("schema: $ref " + ref + " is not one of its own $defs");
    return root_["$defs"][ref.substr(prefix.size())];
  }

  void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
             std::vector<std::string>& found) const {
    const auto fault = [&](const std::string& what) { found.push_back((at.empty() ? "/" : at) + ": " + what); };
    for (const auto& [word, rule] : schema.items()) {
      if (word == "type") {
        const std::vector<std::string> types =
            rule.is_array() ? rule.get<std::vector<std::string>>() : std::vector<std::string>{rule};
        if (std::none_of(types.begin(), types.end(), [&](const std::string& t) { return has_type(value, t); }))
          fault("is " + value.dump() + ", not of type " + rule.dump());
      } else if (word == "const") {
        if (value != rule) fault(value.dump() + " is not " + rule.dump());
      } else if (word == "enum") {
        if (std::find(rule.begin(), rule.end(), value) == rule.end())
          fault(value.dump() + " is none of " + rule.dump());
      } else if (word == "required") {
        // A value that is not an object passes here, and likewise in the words below that suit one
        // kind of value; a schema needs type beside them to insist on the kind.
        for (const auto& name : rule)
          if (value.is_object() && !value.contains(name.get<std::string>()))
            fault("has no " + name.get<std::string>());
      } else if (word == "properties") {
        if (!value.is_object()) continue;
        for (const auto& [name, sub] : rule.items())
          if (value.contains(name)) check(sub, value[name], at + "/" + name, found);
      } else if (word == "items") {
        if (!value.is_array()) continue;
        for (std::size_t i = 0; i < value.size(); ++i)
          check(rule, value[i], at + "/" + std::to_string(i), found);
      } else if (word == "minItems") {
        if (value.is_array() && value.size() < rule.get<std::size_t>()) fault("has too few items");
      } else if (word == "minimum") {
        if (value.is_number() && value.get<double>() < rule.get<double>()) fault("is below " + rule.dump());
      } else if (word == "maximum") {
        if (value.is_number() && value.get<double>() > rule.get<double>()) fault("is above " + rule.dump());
      } else if (word == "allOf") {
        for (const auto& sub : rule) check(sub, value, at, found);
      } else if (word == "if") {
        // The condition's faults go into a list of their own: they only decide whether then
        // applies and are no faults of the value.
        std::vector<std::string> condition;
        check(rule, value, at, condition);
        if (condition.empty() && schema.contains("then")) check(schema["then"], value, at, found);
      } else if (word == "$ref") {
        check(resolve(rule.get<std::string>()), value, at, found);
      } else if (word != "then" && word != "$defs" && word != "$schema" && word != "$id" &&
                 word != "title" && word != "description") {
        // Thrown only when the walk comes to the word: one under a property the value lacks, or in
        // a then whose condition fails, goes unnoticed.
        throw std::runtime_error("schema: '" + word + "' is beyond what this check knows");
      }
    }
  }

  nlohmann::json root_;
};

}  // namespace velnor::test_support
