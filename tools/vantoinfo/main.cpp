// vantoinfo: which releases of Vanto are installed, which one a project needs, and which one to start.
#include "commands.h"
#include "tool_main.h"

namespace vanto::tool {
namespace {

// The adjacent literals join into one string, so each piece has to carry its own line end, and the
// second column is lined up with spaces by hand. Nothing ties this text to the code it describes:
// a new option in parseListArguments, a new entry in kTool or a changed exit status needs its
// words here as well. The RANGE forms and the property names are explained in the complaints of
// the list command too, so a change to them touches both places.
constexpr char16_t kUsage[] =
    u"usage: vantoinfo COMMAND [OPTIONS]\n"
    u"\n"
    u"commands:\n"
    u"  list [--json] [FILTERS] [--property NAME]\n"
    u"                    the installations found on this machine, in discovery order; FILTERS keep the ones\n"
    u"                    asked for: --version RANGE, --platform x64|x86, --flavor Unicode|ASCII, --full or\n"
    u"                    --viewer, --installation-free or --registered, and --latest (the highest version of\n"
    u"                    them, the first found among equals). RANGE is 4.5 (that release or newer),\n"
    u"                    [4.5,5.0) (square brackets inclusive, round ones exclusive, either side may be\n"
    u"                    empty) or [4.5] (exactly that). --property NAME prints that property of each (a\n"
    u"                    column of the table), one a line; with --json an array of them\n"
    u"  project [--explain] [--json] FILE\n"
    u"                    the release that a project file needs; --explain also tells which reader recognised\n"
    u"                    the file, which line or stream gave the release and which fields fell back\n"
    u"  start [--explain] [--json] FILE\n"
    u"                    the folder of the installation to start for a project file, alone on the first line;\n"
    u"                    --explain also shows the project's release, every candidate, the pass that decided\n"
    u"                    and why each other candidate lost\n"
    u"  start --version X.Y [--flavor Unicode|ASCII] [--platform x64|x86] [--explain] [--json]\n"
    u"                    the same for a project that needs release X.Y of that flavour and platform\n"
    u"                    (Unicode and x64 unless given), without a project file\n"
    u"  container ls [--json] FILE | container cat FILE PATH\n"
    u"                    the tree of a legacy project container, or one stream's bytes\n"
    u"  container convert SOURCE TARGET --to portable32|portable64|folder|cfb\n"
    u"                    the container in another form (cfb on Windows only); TARGET must not exist\n"
    u"  container put FILE PATH [SOURCE] | container rm FILE PATH\n"
    u"                    writes one stream (from SOURCE, else standard input) or removes an element, in a\n"
    u"                    portable container or a folder tree\n"
    u"  container recover DAMAGED OUT [--to portable32|portable64|folder|cfb]\n"
    u"                    what survived of a damaged portable container or compound file, in a new\n"
    u"                    container (a portable one of the same variant, or a folder tree for a compound\n"
    u"                    file, unless --to says otherwise); OUT must not exist\n"
    u"\n"
    u"  --help            this text\n"
    u"  --version         the tool's version\n"
    u"  --                ends the options (for a file name that begins with a dash)\n"
    u"\n"
    u"exit status: 0 done; 1 the project file cannot be read or is not recognised (container recover: or\n"
    u"something was cut, lost or dropped); 2 wrong command line; 3 start: no installed release fits, list: no\n"
    u"installation passes the options; 4 the command needs Windows\n";

// Ties each command word to the function that runs it. The members are filled by position, so
// their order has to follow the declaration of ToolDescription. The version is a macro that this
// file does not define. The closing status is the one that listCommand also returns when its
// arguments are wrong.
const ToolDescription kTool = {
    u"vantoinfo",
    VANTOINFO_VERSION,
    kUsage,
    {
        {u"list", listCommand},
        {u"project", projectCommand},
        {u"start", startCommand},
        {u"container", containerCommand},
    },
    kExitUsage,
};

}  // namespace
}  // namespace vanto::tool

// Placed outside the namespaces, hence the full name of kTool. That object sits in an unnamed
// namespace and can be named only within this source file, so the macro has to stay here with it.
VANTO_TOOL_MAIN(vanto::tool::kTool)
