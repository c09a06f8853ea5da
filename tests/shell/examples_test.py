#!/usr/bin/env python3
"""Runs the examples of the README and the manual page as written.

An example is a block of a document (```console in Markdown, .EX to .EE in
the manual page): a line "$ COMMAND" is a command, the lines "> TEXT" after
it continue it (a here-document), and the other lines are its standard
output, where a line "..." stands for any number of lines. Each document's
blocks run in order in one shell, as an administrator (root, or root of a
user namespace), in a throw-away home directory and registry, with the
built zelconf and a sudo that runs its command on PATH; the sample's
installed path stands for the source tree's sample. Every command must
exit 0 and print what the block shows.

Usage: examples_test.py ZELCONF SOURCE_DIR DOCUMENT...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SAMPLE_PATH = "/usr/share/doc/zelconf/sample"
SKIPPED = 77


def roff_text(line):
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(escape, text)
    return line


def blocks(path):
    """The example blocks of a document, each a list of its lines."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().split("\n")
    manual = not path.endswith(".md")
    start, end = (".EX", ".EE") if manual else ("```console", "```")
    found, block = [], None
    for line in lines:
        if block is None:
            if line.strip() == start:
                block = []
        elif line.strip() == end:
            found.append(block)
            block = None
        else:
            block.append(roff_text(line) if manual else line)
    return found


def commands(block):
    """(command, expected output lines) for each command of a block."""
    result = []
    for line in block:
        if line.startswith("$ "):
            result.append([line[2:], []])
        elif result and not result[-1][1] and (line == ">" or line.startswith("> ")):
            result[-1][0] += "\n" + line[2:]
        elif result:
            result[-1][1].append(line)
        else:
            raise ValueError("output before the first command: " + line)
    return result


def matches(expected, output):
    pattern = "".join("(?:[^\n]*\n)*?" if line == "..." else re.escape(line + "\n") for line in expected)
    return re.fullmatch(pattern, output) is not None


def run_document(document, zelconf, source, work):
    examples = [command for block in blocks(document) for command in commands(block)]
    if not examples:
        print(f"FAIL: {document} has no examples", file=sys.stderr)
        return 1
    home = os.path.join(work, "home")
    tools = os.path.join(work, "bin")
    results = os.path.join(work, "results")
    sample = os.path.join(work, "sample")
    for directory in (home, tools, results, os.path.join(work, "registry")):
        os.makedirs(directory)
    shutil.copytree(os.path.join(source, "sample"), sample)
    os.symlink(zelconf, os.path.join(tools, "zelconf"))
    with open(os.path.join(tools, "sudo"), "w") as stand_in:
        stand_in.write('#!/bin/sh\nexec "$@"\n')
    os.chmod(os.path.join(tools, "sudo"), 0o755)

    script = ["cd \"$HOME\""]
    for index, (command, _) in enumerate(examples):
        command = command.replace(SAMPLE_PATH, sample)
        script.append(f"{{\n{command}\n}} >'{results}/{index}.out' 2>'{results}/{index}.err' </dev/null")
        script.append(f"echo $? >'{results}/{index}.status'")
    environment = dict(os.environ, HOME=home, PATH=tools + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       ZEL_REGISTRY_DIR=os.path.join(work, "registry"), LC_ALL="C")
    environment.pop("XDG_CONFIG_HOME", None)
    shell = ["bash", "-c", "\n".join(script)]
    if os.geteuid() != 0:
        shell = ["unshare", "--map-root-user"] + shell
    subprocess.run(shell, env=environment, check=False)

    failures = 0
    for index, (command, expected) in enumerate(examples):
        def read(part):
            with open(os.path.join(results, f"{index}.{part}"), encoding="utf-8", errors="replace") as result:
                return result.read()
        status, output, errors = read("status").strip(), read("out"), read("err")
        if status != "0" or not matches(expected, output):
            failures += 1
            print(f"FAIL: {os.path.basename(document)}: $ {command}\n  exit status {status}\n"
                  f"  expected:\n{chr(10).join(expected)}\n  output:\n{output}  standard error:\n{errors}",
                  file=sys.stderr)
    print(f"{os.path.basename(document)}: {len(examples) - failures} of {len(examples)} examples as written")
    return failures


def main():
    zelconf, source, documents = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), sys.argv[3:]
    if os.geteuid() != 0 and subprocess.run(["unshare", "--map-root-user", "true"],
                                            stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: not root, and 'unshare --map-root-user' cannot make an administrator")
        return SKIPPED
    failures = 0
    for document in documents:
        with tempfile.TemporaryDirectory() as work:
            failures += run_document(os.path.join(source, document), zelconf, source, work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
