#include "options.h"

#include <algorithm>

#include "cli_errors.h"

namespace cli {

void ReadOptions(int argc, char** argv, const std::string& command, const std::vector<OptionSpec>& specs,
                 const std::function<void(const std::string&)>& operand) {
  bool options_ended = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (!operand) throw EUsage(command + ": unexpected argument " + arg, true);
      operand(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
    if (spec == specs.end()) throw EUsage(command + ": unknown option " + name, true);
    if (!spec->takes_value) {
      if (equals != std::string::npos) throw EUsage(command + ": " + name + " takes no value", true);
      spec->apply({});
    } else if (equals != std::string::npos) {
      spec->apply(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      spec->apply(argv[++i]);
    } else {
      throw EUsage(command + ": missing value after " + name, true);
    }
  }
}

}  // namespace cli
