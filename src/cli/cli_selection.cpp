/*
 * Registers the three table selection options, which fill the caller's selection while the command
 * line is parsed, so the selection has to outlive the parsing. Patterns are stored as given; each
 * --where value is parsed on the spot, so a malformed one ends as a command-line error.
 */
#include "cli_selection.h"

#include <string>
#include <vector>

void AddSelectionOptions(CLI::App& command, TTableSelection& selection) {
  auto* group = command.add_option_group(
      "Table selection", "Whose rows are copied; a clone still creates every object");
  // allow_extra_args(false) gives each occurrence exactly one value; otherwise a vector option
  // would also take the positional arguments that follow it.
  group
      ->add_option("--include", selection.Include,
                   "Copy only the rows of the tables whose names are LIKE PATTERN (SQL LIKE: "
                   "_ one character, % any, \\ makes the next one literal; repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  group
      ->add_option("--exclude", selection.Exclude,
                   "Copy no rows of the tables whose names are LIKE PATTERN (repeatable; wins "
                   "over --include)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  group
      ->add_option_function<std::vector<std::string>>(
          "--where",
          [&selection](const std::vector<std::string>& values) {
            for (const std::string& value : values) {
              try {
                selection.Conditions.push_back(ParseTableCondition(value));
              } catch (const Exception& error) {
                throw CLI::ValidationError("--where", error.Message());
              }
            }
          },
          "Copy only the rows of TABLE (its name as stored or in SQL form) "
          "that the SQL condition selects on the source (repeatable, once per table)")
      ->type_name("TABLE:CONDITION")
      ->allow_extra_args(false);
}
