#pragma once

namespace cli {

// parser-cli archive merge OUT IN... | parser-cli archive stats FILE
int ArchiveCommand(int argc, char** argv);

}  // namespace cli
