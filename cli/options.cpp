#include "options.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "cli_errors.h"

namespace cli {

void ReadOptions(int argc, char** argv, const std::string& command, const std::vector<Option>& options,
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
    const auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
    if (option == options.end()) throw EUsage(command + ": unknown option " + name, true);
    if (!option->takes_value) {
      if (equals != std::string::npos) throw EUsage(command + ": " + name + " takes no value", true);
      option->apply({});
    } else if (equals != std::string::npos) {
      option->apply(arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      option->apply(argv[++i]);
    } else {
      throw EUsage(command + ": missing value after " + name, true);
    }
  }
}

std::chrono::milliseconds SecondsValue(const std::string& text, const std::string& command, const char* option) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (const char c : text) {
    digits += c >= '0' && c <= '9';
    points += c == '.';
  }
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (digits == 0 || points > 1 || digits + points != text.size() || seconds < 0.001 || seconds > 86400) {
    throw EUsage(command + ": " + option + " needs a number of seconds from 0.001 to 86400, not '" + text + "'");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

}  // namespace cli
