#!/usr/bin/env python3
"""Runs the examples of the documents, so that the documents cannot drift from the programs.

A fenced block is chosen by its info string: the first word is the kind, the rest are tags.

  console [windows] [selector]   a session: "$ " lines are commands, the lines after each one its exact output
  c NAME.c windows               a complete C program against vantoenum.dll: built with the Windows compiler
  cpp NAME.cpp                   a complete C++ program against the portable core: built natively
  vb NAME.vbs windows selector   a complete VBScript: written into the sessions' folders, run there by cscript
  python NAME.py                 a complete Python program: written into the sessions' folders

A block without a file name (or of any other kind) is shown, not run. Tags: "windows" runs only in a Windows
build, with the tools under Wine; "selector" needs VantoSelector.dll, registered for the run (x86 builds only).
Every session runs in a fresh folder, by sh, with the build's programs first on the PATH; the programs of the
same document are built first and the example files of the same document are copied into the folder. A session
that calls python3 runs only when Debian's interpreter can import the vantoenum package.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(```+|~~~+)\s*(.*)$")


class Block:
    def __init__(self, document, line, info, text):
        self.document = document
        self.line = line
        words = info.split()
        self.kind = words[0] if words else ""
        self.tags = set(words[1:])
        self.file = next((w for w in words[1:] if "." in w), None)
        self.text = text

    def where(self, offset=0):
        return "%s:%d" % (self.document, self.line + offset)


def read_blocks(path, name):
    blocks, lines = [], open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info, start, body = m.group(1), m.group(2), i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        blocks.append(Block(name, start, info, "\n".join(body) + "\n"))
        i += 1
    return blocks


def sessions(block):
    """The (command, expected output) pairs of a console block."""
    steps = []
    for number, line in enumerate(block.text.rstrip("\n").split("\n"), 1):
        if line.startswith("$ "):
            steps.append([line[2:], [], number])
        elif steps:
            steps[-1][1].append(line)
        elif line.strip():
            raise ValueError("%s: output before the first command: %r" % (block.where(), line))
    return [(command, "".join(l + "\n" for l in output), number) for command, output, number in steps]


class Runner:
    def __init__(self, args):
        self.args = args
        self.windows = args.mode == "windows"
        self.work = tempfile.mkdtemp(prefix="vanto-doc-examples-")
        self.tools = os.path.join(self.work, "tools")
        os.mkdir(self.tools)
        self.failures, self.ran, self.skipped = [], 0, []
        self.python_ready = None
        self.selector_registered = False

    # Windows programs are run through a small script of the same name without ".exe", so that the documents
    # show the commands a Windows user types.
    def wrap(self, name, command):
        path = os.path.join(self.tools, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nexec %s "$@"\n' % command)
        os.chmod(path, 0o755)

    def prepare_tools(self):
        if not self.windows:
            return
        for exe in glob.glob(os.path.join(self.args.bin, "*.exe")):
            self.wrap(os.path.splitext(os.path.basename(exe))[0], "wine '%s'" % exe)
        self.wrap("cscript", "wine C:/windows/syswow64/cscript.exe")

    def environment(self, folder):
        env = dict(os.environ)
        path = [self.tools] + ([] if self.windows else [os.path.abspath(self.args.bin)])
        env["PATH"] = os.pathsep.join(path + [env.get("PATH", "")])
        env["LC_ALL"] = "C.UTF-8"
        if not self.windows:  # Wine finds its server through TMPDIR: it stays as the test run has it
            env["TMPDIR"] = os.path.join(folder, ".tmp")
            os.makedirs(env["TMPDIR"], exist_ok=True)
        return env

    def runnable(self, block):
        if "windows" in block.tags and not self.windows:
            return False
        if block.kind == "console" and self.windows and "windows" not in block.tags:
            return False  # the native build runs it
        if "selector" in block.tags and not self.selector_available():
            reason = "%s: needs VantoSelector.dll (the x86 build)" % block.where()
            if reason not in self.skipped:  # a program block is asked twice: to be written out, to be run alone
                self.skipped.append(reason)
            return False
        return True

    def selector_available(self):
        return self.windows and os.path.exists(os.path.join(self.args.bin, "VantoSelector.dll"))

    def python_available(self):
        if self.python_ready is None:
            probe = subprocess.run([self.args.python, "-c", "import vantoenum"], capture_output=True)
            self.python_ready = probe.returncode == 0
        return self.python_ready

    def fail(self, block, message):
        self.failures.append("%s: %s" % (block.where(), message))

    def build_c(self, block, source):
        exe = os.path.join(self.work, "programs", os.path.splitext(block.file)[0] + ".exe")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        command = [self.args.cc, "-municode", "-I", self.args.include, source, self.args.import_library, "-o", exe]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            self.fail(block, "does not build:\n%s" % result.stderr)
            return
        shutil.copy(self.args.dll, os.path.dirname(exe))
        self.wrap(os.path.splitext(block.file)[0], "wine '%s'" % exe)
        self.ran += 1

    def build_cpp(self, block, source):
        exe = os.path.join(self.work, "programs", os.path.splitext(block.file)[0])
        command = [self.args.cxx] + self.args.cxx_flags.split() + ["-std=c++17", "-I", self.args.core_include, source,
                                                                   self.args.core_library, "-o", exe]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            self.fail(block, "does not build:\n%s" % result.stderr)
            return
        self.wrap(os.path.splitext(block.file)[0], "'%s'" % exe)
        self.ran += 1

    def scratch_folder(self, prefix, files):
        """A fresh folder that holds the example files of the document."""
        folder = tempfile.mkdtemp(dir=self.work, prefix=prefix)
        for name, text in files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        return folder

    def shell(self, command, folder, env):
        """Exit status and output (standard output and standard error together, as a terminal shows them)."""
        result = subprocess.run(["sh", "-c", "exec 2>&1\n" + command], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=300)
        output = result.stdout.decode("utf-8", "backslashreplace")
        if self.windows:
            output = output.replace("\r\n", "\n")
        return result.returncode, output

    def run_session(self, block, files):
        steps = sessions(block)
        if any(re.search(r"\bpython3?\b", command) for command, _, _ in steps) and not self.python_available():
            self.skipped.append("%s: %s cannot import vantoenum" % (block.where(), self.args.python))
            return
        folder = self.scratch_folder("session-", files)
        env = self.environment(folder)
        for command, expected, number in steps:
            status, actual = self.shell(command, folder, env)
            if actual and not actual.endswith("\n"):
                actual += "\n"  # a document cannot show a last line without its line end
            if actual != expected:
                self.failures.append("%s: $ %s\n--- expected\n%s--- actual (exit status %d)\n%s" %
                                     (block.where(number), command, expected, status, actual))
                return
        self.ran += 1

    def run_alone(self, block, files):
        if block.kind == "python":
            if not self.python_available():
                self.skipped.append("%s: %s cannot import vantoenum" % (block.where(), self.args.python))
                return
            command = "'%s' %s" % (self.args.python, block.file)
        else:
            command = "cscript //nologo %s" % block.file
        folder = self.scratch_folder("program-", files)
        status, output = self.shell(command, folder, self.environment(folder))
        if status != 0:
            self.fail(block, "%s ended with exit status %d:\n%s" % (command, status, output))
            return
        self.ran += 1

    def register_selector(self, unregister=False):
        dll = subprocess.run(["winepath", "-w", os.path.abspath(os.path.join(self.args.bin, "VantoSelector.dll"))],
                             capture_output=True, text=True).stdout.strip()
        switch = ["/u"] if unregister else []
        result = subprocess.run(["wine", "C:/windows/syswow64/regsvr32.exe", "/s"] + switch + [dll],
                                capture_output=True)
        return result.returncode == 0

    def run_document(self, path):
        blocks = read_blocks(path, os.path.relpath(path, self.args.source))
        files, sessions_text = {}, []
        for block in blocks:
            if not block.file or not self.runnable(block) or block.kind == "console":
                continue
            if block.kind == "c" and not self.windows:
                self.fail(block, "a C example needs the tag windows: natively there is no vantoenum library to link")
                continue
            if block.kind == "cpp" and self.windows:
                continue  # the portable core is linked natively
            if block.kind == "cpp" and not self.args.cxx:
                self.skipped.append("%s: no C++ compiler named (--cxx)" % block.where())
                continue
            if block.kind in ("c", "cpp"):
                source = os.path.join(self.work, "programs", block.file)
                os.makedirs(os.path.dirname(source), exist_ok=True)
                with open(source, "w", encoding="utf-8") as f:
                    f.write(block.text)
                (self.build_c if block.kind == "c" else self.build_cpp)(block, source)
            files[block.file] = block.text
        for block in blocks:
            if block.kind != "console" or not self.runnable(block):
                continue
            if "selector" in block.tags and not self.selector_registered:
                if not self.register_selector():
                    self.fail(block, "regsvr32 could not register VantoSelector.dll")
                    continue
                self.selector_registered = True
            self.run_session(block, files)
            sessions_text.append(block.text)
        # A program that no session runs is run on its own; it must end with exit status 0.
        for block in blocks:
            if block.kind in ("python", "vb") and block.file and self.runnable(block) and \
                    not any(block.file in text for text in sessions_text):
                self.run_alone(block, files)

    def run(self):
        self.prepare_tools()
        documents = [os.path.join(self.args.source, "README.md")]
        documents += sorted(glob.glob(os.path.join(self.args.source, "docs", "*.md")))
        try:
            for document in documents:
                self.run_document(document)
        finally:
            if self.selector_registered:
                self.register_selector(unregister=True)
        for line in self.skipped:
            print("skipped: " + line)
        for line in self.failures:
            print("FAILED: " + line)
        print("%d examples ran, %d failed, %d skipped, in %d documents" %
              (self.ran, len(self.failures), len(self.skipped), len(documents)))
        if self.args.keep:
            print("scratch folders kept in " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return 1 if self.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the source tree (README.md, docs/)")
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--mode", choices=["native", "windows"], required=True)
    parser.add_argument("--python", default="/usr/bin/python3", help="the interpreter of the Python examples")
    parser.add_argument("--cc", help="the C compiler of the Windows build")
    parser.add_argument("--include", help="the folder of vantoenum.h")
    parser.add_argument("--import-library", help="the import library of vantoenum.dll")
    parser.add_argument("--dll", help="vantoenum.dll")
    parser.add_argument("--cxx", help="the native C++ compiler")
    parser.add_argument("--cxx-flags", default="", help="its flags, as the build has them (sanitizers)")
    parser.add_argument("--core-include", help="the folder the portable core's headers are included from")
    parser.add_argument("--core-library", help="the portable core as one static library")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folders, to look into a failure")
    return Runner(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
