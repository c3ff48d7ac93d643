#pragma once

namespace cli {

// parser-cli extract [--lf] [FILE...]
int ExtractCommand(int argc, char** argv);

}  // namespace cli
