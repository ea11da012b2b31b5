// vantodb: a look into database files and their upkeep, in the manner of a database shell.
#include "commands.h"
#include "tool_main.h"

namespace vanto::tool {
namespace {

// This text is kept in step by hand with the option lists that the commands give to
// parseCommandLine, and with the constants it quotes: 4096 bytes is kDefaultBlockSize and 8 MiB is
// kLargeFile. A new option needs a change in both places. Backslashes are doubled for the
// compiler, so the dump entry prints as two backslashes for a backslash and one before xNN.
constexpr char16_t kUsage[] =
    u"usage: vantodb COMMAND [OPTIONS] FILE [ARGUMENTS]\n"
    u"\n"
    u"commands:\n"
    u"  stat [--json] FILE        variant, byte order, block size, directory, buckets, records, used and free\n"
    u"                            bytes, hash mode and the statistics record\n"
    u"  dump [--hex] [--json] FILE\n"
    u"                            every record, one per line: key, a tab, value (escaped text: \\\\ and \\xNN;\n"
    u"                            or hexadecimal digits with --hex)\n"
    u"  get [--hex] FILE KEY      the value's bytes (with --hex: KEY in and the value out as hexadecimal digits)\n"
    u"  put [--hex] [--create [--64] [--block-size N]] FILE KEY (VALUE | --stdin)\n"
    u"                            stores a record; --create makes the file when it is missing (32-bit offsets\n"
    u"                            unless --64; blocks of 4096 bytes unless --block-size)\n"
    u"  delete [--hex] FILE KEY   removes a record\n"
    u"  load [--hex] [--create [--64] [--block-size N]] FILE\n"
    u"                            stores the records that standard input holds, in the form dump writes\n"
    u"  check [--max N] FILE      the structural check; every finding on a line of its own\n"
    u"  reorganize FILE           rewrites the file through a compact copy\n"
    u"  trace FILE                appends the engine's trace of all keys to FILE.trace\n"
    u"  recover [--32 | --64] [--block-size N] [--legacy-hash] [--json] DAMAGED OUT\n"
    u"                            writes the records whose bucket and bytes survived into the new file OUT;\n"
    u"                            the summary on standard error (--json: an object on standard output)\n"
    u"\n"
    u"  --progress                a progress line on standard error (check, dump, load, recover, reorganize\n"
    u"                            and stat show one by themselves for files of 8 MiB or more when it is a terminal)\n"
    u"  --help                    this text\n"
    u"  --version                 the tool's version\n"
    u"  --                        ends the options (for a file name or key that begins with a dash)\n"
    u"\n"
    u"exit status: 0 done (check: no finding); 1 check: the file is damaged; recover: entries were dropped or\n"
    u"nothing could be read; otherwise the file cannot be opened, is no database file, or the engine reported\n"
    u"an error; 2 wrong command line; 3 get, delete: no record has the key\n";

// The fields are filled by position, so their order must match the declaration of ToolDescription.
// Each command name pairs with its function, and the same name is given again by the command to
// its own parser, so a renamed command has to change here, there and in the usage text. The last
// value is the same status that the commands return for a wrong command line.
const ToolDescription kTool = {
    u"vantodb",
    VANTODB_VERSION,
    kUsage,
    {
        {u"stat", statCommand},
        {u"dump", dumpCommand},
        {u"get", getCommand},
        {u"put", putCommand},
        {u"delete", deleteCommand},
        {u"load", loadCommand},
        {u"check", checkCommand},
        {u"reorganize", reorganizeCommand},
        {u"trace", traceCommand},
        {u"recover", recoverCommand},
    },
    kExitUsage,
};

}  // namespace
}  // namespace vanto::tool

// The macro stands outside the namespaces, so it needs the qualified name. kTool lives in an
// unnamed namespace, which the qualified name still reaches, but only within this source file.
VANTO_TOOL_MAIN(vanto::tool::kTool)
