#!/usr/bin/env python3
"""Keeps the project's documentation true to the tree and to the vexa program.

Usage: python3 tools/check_docs.py --vexa PATH_TO_VEXA [--root DIR]

  --vexa  the vexa program to ask (`vexa --help`, `vexa <command> --help`)
  --root  the tree to check (default: the repository this script is in)

Prints one line per finding and exits with 1 when there is any, 0 otherwise
(2 for a wrong command line). Python 3 standard library only. The rules:

(a) Links. The Markdown files are those git tracks under the root
    (`git ls-files '*.md'`); a root that is not a git work tree of its own
    (a copy), or a machine without git, has every *.md file below it but
    those of build folders (a folder holding CMakeCache.txt, or `build/`),
    hidden folders and node_modules. In each, outside fenced code blocks
    and code spans, every inline link or image `[text](target)`, every
    reference definition `[label]: target` and every HTML `href`/`src` whose
    target has no URL scheme (`https:`, `mailto:`, ...) must resolve:
      - the path, taken relative to the file's folder (from the root when it
        starts with `/`), must name a file or folder inside the root;
      - a `#anchor` must be an anchor of the target Markdown file (the same
        file for a bare `#anchor`): a heading's, made as GitHub makes them
        (the heading's text without its markup, lowercased, every character
        but letters, digits, `-`, `_` and spaces dropped, each space a `-`, a
        repeated heading numbered `-1`, `-2`, ...), or an HTML `id`/`name`;
        into any other file only a line anchor (`#L12`, `#L12-L20`) of a line
        it has.
(b) Commands and options. The commands are the `Subcommands:` block of
    `vexa --help`; a command's options every name (short and long) in the
    `Options:` block of `vexa <command> --help`, the program's own those of
    `vexa --help`. An option word is `--name` or `-x` (one letter) standing
    alone: not inside a word, a path or a number; `--name=VALUE` names
    `--name`. `-h`/`--help` belong to every command; they need documenting
    once in each file, not per command.
    docs/cli.md:
      - A vexa command line is an inline code span whose first word is `vexa`
        (after `$ ` or `sudo `), or, in a fenced block, a line after a `$ `
        prompt or a line of a block tagged sh, bash, shell or console, split
        at `|`, `;`, `&&` and `||` into commands, of which those whose first
        word is `vexa`. Its first word after `vexa`, unless that begins with
        `-`, `<` or `[`, is the command it names, which must be one of the
        program's; its option words must be options of that command (of the
        program when it names none).
      - An option span is an inline code span that begins with `-` (e.g.
        `--fps N`); its option words must be options of the command whose
        section it is in, or, outside every command's section, of some command.
      - A command's section runs from a heading whose text begins with
        `vexa COMMAND` to the next heading of the same or a higher level.
        Every command must have one, and every option of the command must be
        named there, in an option span or a vexa command line naming it.
      - Every vexa command line of every other Markdown file must name only
        commands and options the program has (option spans elsewhere are not
        read: they may be another program's).
    packaging/man/vexa.1, read with `\\-` as `-` and font escapes dropped:
      - A command's section runs from `.SS vexa COMMAND` to the next `.SS` or
        `.SH`; every command must have one, every option of the command must
        be named in it, and every option word in it must be the command's.
      - In SYNOPSIS, from a line `.B vexa COMMAND` to the next `.br`, option
        words must be the command's; in EXAMPLES each line is a command line
        as in docs/cli.md's fenced blocks.
      - Elsewhere, but for FILES and SEE ALSO (which name other programs'
        commands), option words must be options of some command.
      - Every `vexa COMMAND` named by a `.SS` title, a SYNOPSIS line or an
        example must be one of the program's.
(c) Exports. Every function declared in include/vexa.h (`VEXA_API ...
    VEXA_CALL Vexa_Name(` or `VexaEnum_Name(`, comments aside), the eleven
    original exports among them, must be named in docs/c-api.md (as a whole
    word); each of the eleven must still be declared there.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys
import unicodedata
import urllib.parse

ELEVEN = (
    "VexaEnum_New", "VexaEnum_NextW", "VexaEnum_NextA", "VexaEnum_Delete",
    "Vexa_Open", "Vexa_OpenIDW", "Vexa_OpenIDA", "Vexa_Close",
    "Vexa_Write", "Vexa_Read", "Vexa_SetTiming",
)
HELP = {"-h", "--help"}
CLI_DOC = "docs/cli.md"
MAN_PAGE = "packaging/man/vexa.1"
HEADER = "include/vexa.h"
API_DOC = "docs/c-api.md"

# An option word standing alone: not after a word character, '-', '/' or '.',
# and a short one not followed by a word character or '-'.
OPTION_WORD = re.compile(r"(?<![\w/.\-])(--[A-Za-z][\w-]*|-[A-Za-z](?![\w-]))")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*:")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)")
ATX = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$")
SHELL_TAGS = {"sh", "bash", "shell", "console"}


class Findings:
    def __init__(self):
        self.lines = []

    def add(self, where, text):
        self.lines.append(f"{where}: {text}")


# --- Markdown -----------------------------------------------------------------


class MarkdownFile:
    """A Markdown file split into prose lines, fenced blocks and headings."""

    def __init__(self, root, rel):
        self.rel = rel
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            self.lines = f.read().split("\n")
        self.prose = []     # (line number, text) outside fenced blocks
        self.fenced = []    # (line number, text, tag) inside fenced blocks
        self.headings = []  # (line number, level, text without markup)
        fence = None
        tag = ""
        for number, line in enumerate(self.lines, 1):
            m = FENCE.match(line)
            if fence is None and m:
                fence, tag = m.group(1), m.group(2).lower()
                continue
            if fence is not None:
                if re.match(r"^ {0,3}" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$", line):
                    fence = None
                else:
                    self.fenced.append((number, line, tag))
                continue
            self.prose.append((number, line))
            h = ATX.match(line)
            if h:
                self.headings.append((number, len(h.group(1)), plain_heading(re.sub(r"[ \t]+#+$", "", h.group(2) or ""))))
            elif re.match(r"^ {0,3}(=+|-+)\s*$", line) and number > 1:
                above = self.lines[number - 2]
                if above.strip() and not re.match(r"^\s*([|>*+-]|\d+[.)]\s|#)", above) and (number - 1, above) in self.prose:
                    self.headings.append((number - 1, 1 if "=" in line else 2, plain_heading(above.strip())))

    def anchors(self):
        seen = {}
        result = set()
        for _, _, text in self.headings:
            base = github_slug(text)
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
        for _, line in self.prose:
            for m in re.finditer(r"<[^>]*\b(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", line):
                result.add(m.group(1))
        return result

    def paragraphs(self):
        """Prose joined into paragraphs: (first line number, text with newlines)."""
        block, start = [], None
        for number, line in self.prose:
            # A blank line or a fenced block between two lines ends a paragraph.
            if block and (not line.strip() or number != start + len(block)):
                yield start, "\n".join(block)
                block, start = [], None
            if line.strip():
                if start is None:
                    start = number
                block.append(line)
        if block:
            yield start, "\n".join(block)

    def code_spans(self):
        """Inline code spans: (line number, content with white space folded)."""
        for start, text in self.paragraphs():
            for m in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", text, re.S):
                yield start + text.count("\n", 0, m.start()), " ".join(m.group(2).split())


def plain_heading(text):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # links and images: their text
    text = re.sub(r"<[^>]+>", "", text)                      # HTML tags
    return text.replace("`", "").replace("*", "").strip()


def github_slug(text):
    kept = []
    for ch in text.lower():
        if ch.isalnum() or ch in "-_ " or unicodedata.category(ch).startswith("M"):
            kept.append(ch)
    return "".join(kept).replace(" ", "-")


def markdown_files(root):
    """The Markdown files of the tree, relative to root."""
    real = os.path.realpath(root)
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], capture_output=True,
                             text=True, check=True).stdout.strip()
        if os.path.realpath(top) == real:
            listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.md"], capture_output=True,
                                    text=True, check=True).stdout
            return sorted(p for p in listed.split("\0") if p and os.path.isfile(os.path.join(root, p)))
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, dirs, files in os.walk(root):
        # Build folders hold copies (packages, zips) and other projects' files.
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "node_modules" and
                         not (folder == root and d == "build"))
        for name in files:
            if name.endswith(".md"):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def links(md):
    """Every link target of a Markdown file: (line number, target)."""
    for start, text in md.paragraphs():
        # Code spans hold no links; blank them, keeping the line breaks.
        text = re.sub(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text,
                      flags=re.S)
        patterns = (
            r"\]\(\s*<([^>\n]*)>(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)",
            r"\]\(\s*([^\s()<>]*(?:\([^\s()]*\)[^\s()<>]*)*)(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)",
            r"(?m)^ {0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?",
            r"<[^>]*\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']",
        )
        for pattern in patterns:
            for m in re.finditer(pattern, text):
                yield start + text.count("\n", 0, m.start()), m.group(1)


def link_target(root, md_rel, target):
    """(path relative to root or None when outside it, anchor or None) of a local link target."""
    path, _, anchor = target.partition("#")
    path = urllib.parse.unquote(path)
    if path == "":
        return md_rel, (urllib.parse.unquote(anchor) if anchor else None)
    base = "" if path.startswith("/") else os.path.dirname(md_rel)
    joined = os.path.normpath(os.path.join(base, path.lstrip("/")))
    if joined == ".." or joined.startswith(".." + os.sep) or os.path.isabs(joined):
        return None, anchor
    return joined.replace(os.sep, "/"), (urllib.parse.unquote(anchor) if anchor else None)


def check_links(root, files, findings, cache):
    count = 0
    for rel in files:
        md = cache(rel)
        for number, target in links(md):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            count += 1
            where = f"{rel}:{number}"
            path, anchor = link_target(root, rel, target)
            if path is None:
                findings.add(where, f"link '{target}' leads outside the tree")
                continue
            full = os.path.join(root, path)
            if not os.path.exists(full):
                findings.add(where, f"link '{target}': no file or folder {path}")
                continue
            if anchor is None:
                continue
            if os.path.isdir(full):
                findings.add(where, f"link '{target}': an anchor into a folder")
            elif path.endswith(".md"):
                if anchor not in cache(path).anchors():
                    findings.add(where, f"link '{target}': {path} has no heading or anchor '#{anchor}'")
            else:
                m = re.fullmatch(r"L(\d+)(?:-L(\d+))?", anchor)
                with open(full, encoding="utf-8", errors="replace") as f:
                    length = len(f.read().split("\n"))
                if not m or any(int(n) < 1 or int(n) > length for n in m.groups() if n):
                    findings.add(where, f"link '{target}': '#{anchor}' is no line of {path}")
    return count


# --- The program's commands and options -----------------------------------------


def run_help(vexa, args):
    try:
        done = subprocess.run([vexa] + args + ["--help"], capture_output=True, text=True, timeout=60)
    except OSError as error:
        raise SystemExit(f"check_docs: cannot run {vexa}: {error.strerror}") from None
    except subprocess.TimeoutExpired:
        raise SystemExit(f"check_docs: {' '.join([vexa] + args)} --help did not end within 60 s") from None
    if done.returncode != 0:
        raise SystemExit(f"check_docs: {' '.join([vexa] + args)} --help exited with {done.returncode}: "
                         f"{done.stderr.strip()}")
    return done.stdout


def help_blocks(text):
    """The entries of each block of a CLI11 help text: {"Options": [...], "Subcommands": [...]}."""
    blocks = {}
    current = None
    for line in text.split("\n"):
        m = re.match(r"^(\w[\w ]*):\s*$", line)
        if m:
            current = blocks.setdefault(m.group(1), [])
            continue
        if not line.strip():
            current = None
            continue
        if current is not None:
            entry = re.match(r"^ {1,4}(\S+)", line)
            if entry:
                current.append(entry.group(1))
    return blocks


def program_model(vexa):
    """({command: set of option names}, set of the program's own option names)."""
    top = help_blocks(run_help(vexa, []))
    commands = top.get("Subcommands", [])
    if not commands:
        raise SystemExit(f"check_docs: {vexa} --help lists no commands")

    def names(entries):
        result = set()
        for entry in entries:
            for name in entry.split(","):
                if re.fullmatch(r"--?[A-Za-z][\w-]*", name):
                    result.add(name)
        return result

    model = {c: names(help_blocks(run_help(vexa, [c])).get("Options", [])) | HELP for c in commands}
    return model, names(top.get("Options", [])) | HELP


def option_words(text):
    return [m.group(1) for m in OPTION_WORD.finditer(text)]


def split_commands(line):
    """A shell line split into its commands, each a list of words (quotes and comments as the shell takes them)."""
    try:
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        words = list(lexer)
    except ValueError:
        words = line.split()
    commands, current = [], []
    for word in words:
        if word and all(ch in "|;&()" for ch in word):
            if current:
                commands.append(current)
            current = []
        else:
            current.append(word)
    if current:
        commands.append(current)
    return commands


def vexa_invocation(words):
    """(command or None, option words) when words run vexa, else None."""
    while words and (words[0] in ("sudo", "$") or re.fullmatch(r"[A-Za-z_]\w*=\S*", words[0])):
        words = words[1:]
    if not words or words[0] != "vexa":
        return None
    rest = words[1:]
    command = None
    if rest and not rest[0].startswith(("-", "<", "[")):
        command = rest[0]
        rest = rest[1:]
    options = []
    for word in rest:
        word = word.strip("[](),")
        m = re.fullmatch(r"(--[A-Za-z][\w-]*)(=.*)?|(-[A-Za-z])", word)
        if m:
            options.append(m.group(1) or m.group(3))
    return command, options


def command_lines_of_markdown(md):
    """Every vexa command line of a Markdown file: (line number, command or None, option words)."""
    for number, span in md.code_spans():
        text = span[2:] if span.startswith("$ ") else span
        for words in split_commands(text)[:1]:
            found = vexa_invocation(words)
            if found:
                yield (number,) + found
    for number, line, tag in md.fenced:
        text = line.strip()
        if text.startswith("$ "):
            text = text[2:]
        elif tag not in SHELL_TAGS:
            continue
        for words in split_commands(text):
            found = vexa_invocation(words)
            if found:
                yield (number,) + found


def check_command_line(where, command, options, model, top, findings, source):
    if command is not None and not re.fullmatch(r"[a-z][\w-]*", command):
        return
    if command is not None and command not in model:
        findings.add(where, f"{source} names the command 'vexa {command}', which the program does not have")
        return
    known = model[command] if command is not None else top
    for option in options:
        if option not in known:
            owner = f"'vexa {command}'" if command is not None else "the program itself"
            findings.add(where, f"{source} names the option {option}, which {owner} does not have")


def check_known(where, words, context, model, every_option, findings):
    """Option words read in the section of the command context (None: outside every command's section)."""
    known = model[context] if context in model else every_option
    for option in words:
        if option not in known:
            owner = f"'vexa {context}' does not have" if context in model else "no command has"
            findings.add(where, f"the option {option} is named, which {owner}")


def report_coverage(rel, model, top, covered, documented, everywhere, heading, findings):
    """Every command must have its section, naming each of its options; the program's own options named somewhere."""
    for command, options in sorted(model.items()):
        if command not in covered:
            findings.add(rel, f"no section ({heading.format(command)}) for the command 'vexa {command}'")
            continue
        for option in sorted(options - HELP - documented[command]):
            findings.add(rel, f"the option {option} of 'vexa {command}' is not named in its section")
    for option in sorted(top - everywhere):
        findings.add(rel, f"the option {option} of the program is not named")


def check_cli_doc(root, model, top, findings, md):
    rel = md.rel
    # The sections of the commands.
    sections = []  # (command, first line, last line)
    for i, (number, level, text) in enumerate(md.headings):
        m = re.match(r"^vexa\s+([a-z][\w-]*)\b", text)
        if not m:
            continue
        end = len(md.lines)
        for later_number, later_level, _ in md.headings[i + 1:]:
            if later_level <= level:
                end = later_number - 1
                break
        if m.group(1) not in model:
            findings.add(f"{rel}:{number}", f"a section of 'vexa {m.group(1)}', which the program does not have")
        sections.append((m.group(1), number, end))

    def section_of(number):
        inside = [s for s in sections if s[1] <= number <= s[2]]
        return min(inside, key=lambda s: s[2] - s[1])[0] if inside else None

    documented = {c: set() for c in model}
    everywhere = set()
    every_option = set().union(*model.values()) | top
    for number, command, options in command_lines_of_markdown(md):
        check_command_line(f"{rel}:{number}", command, options, model, top, findings, "a vexa command line")
        everywhere.update(options)
        section = section_of(number)
        if command is not None and command == section:
            documented[command].update(options)
    for number, span in md.code_spans():
        if not span.startswith("-"):
            continue
        words = option_words(span)
        everywhere.update(words)
        section = section_of(number)
        check_known(f"{rel}:{number}", words, section, model, every_option, findings)
        if section in documented:
            documented[section].update(words)
    covered = {s[0] for s in sections}
    report_coverage(rel, model, top, covered, documented, everywhere, "a heading 'vexa {}'", findings)


def man_text(line):
    line = re.sub(r"\\f(\([A-Za-z]{2}|\[[^\]]*\]|.)", "", line)
    line = line.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    return re.sub(r"\\\(..", " ", line)


def check_man_page(root, model, top, findings):
    rel = MAN_PAGE
    path = os.path.join(root, rel)
    if not os.path.isfile(path):
        findings.add(rel, "the manual page is missing")
        return
    with open(path, encoding="utf-8") as f:
        raw = f.read().split("\n")
    section = ""          # the .SH section
    command = None        # the .SS command section
    synopsis = None       # the command of a SYNOPSIS entry
    every_option = set().union(*model.values()) | top
    documented = {c: set() for c in model}
    everywhere = set()
    covered = set()
    for number, source in enumerate(raw, 1):
        where = f"{rel}:{number}"
        text = man_text(source)
        request = re.match(r"^\.(\w+)\s*(.*)$", text)
        name = request.group(1) if request else ""
        argument = request.group(2).replace('"', "").strip() if request else text
        if name == "SH":
            section, command, synopsis = argument.upper(), None, None
            continue
        if name == "SS":
            command = None
            m = re.match(r"^vexa\s+(\S+)$", argument)
            if m:
                if m.group(1) in model:
                    command = m.group(1)
                    covered.add(command)
                else:
                    findings.add(where, f"a section of 'vexa {m.group(1)}', which the program does not have")
            continue
        if section == "SYNOPSIS":
            if name == "br":
                synopsis = None
                continue
            m = re.match(r"^vexa\s+([a-z][\w-]*)", argument)
            if name == "B" and m:
                if m.group(1) not in model:
                    findings.add(where, f"the synopsis names 'vexa {m.group(1)}', which the program does not have")
                synopsis = m.group(1) if m.group(1) in model else None
        words = option_words(argument)
        if section in ("FILES", "SEE ALSO"):
            continue
        everywhere.update(words)
        if section == "EXAMPLES" and not name:
            for cmd_words in split_commands(argument):
                found = vexa_invocation(cmd_words)
                if found:
                    check_command_line(where, found[0], found[1], model, top, findings, "an example")
            continue
        check_known(where, words, command or synopsis, model, every_option, findings)
        if command:
            documented[command].update(words)
    report_coverage(rel, model, top, covered, documented, everywhere, ".SS vexa {}", findings)


# --- Exports --------------------------------------------------------------------


def check_exports(root, findings):
    header = os.path.join(root, HEADER)
    doc = os.path.join(root, API_DOC)
    if not os.path.isfile(header):
        findings.add(HEADER, "missing")
        return 0
    with open(header, encoding="utf-8") as f:
        code = f.read()
    code = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), code, flags=re.S)
    code = re.sub(r"//[^\n]*", "", code)
    declared = []
    for m in re.finditer(r"\bVEXA_API\b[^;{]*?\b((?:Vexa|VexaEnum)_\w+)\s*\(", code):
        declared.append((code.count("\n", 0, m.start(1)) + 1, m.group(1)))
    names = {n for _, n in declared}
    for name in ELEVEN:
        if name not in names:
            findings.add(HEADER, f"{name}, one of the eleven exports, is not declared")
    if not os.path.isfile(doc):
        findings.add(API_DOC, "missing")
        return len(declared)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    for number, name in declared:
        if not re.search(r"(?<!\w)" + re.escape(name) + r"(?!\w)", text):
            findings.add(f"{HEADER}:{number}", f"the export {name} is not named in {API_DOC}")
    return len(declared)


# --- Main -----------------------------------------------------------------------


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Check that the documentation is true to the tree and the program.")
    parser.add_argument("--vexa", required=True, help="the vexa program to ask")
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree to check (default: this repository)")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    findings = Findings()

    files = markdown_files(root)
    parsed = {}

    def cache(rel):
        if rel not in parsed:
            parsed[rel] = MarkdownFile(root, rel)
        return parsed[rel]

    link_count = check_links(root, files, findings, cache)

    model, top = program_model(args.vexa)
    if os.path.isfile(os.path.join(root, CLI_DOC)):
        check_cli_doc(root, model, top, findings, cache(CLI_DOC))
    else:
        findings.add(CLI_DOC, "missing")
    for rel in files:
        if rel == CLI_DOC:
            continue
        for number, command, options in command_lines_of_markdown(cache(rel)):
            check_command_line(f"{rel}:{number}", command, options, model, top, findings, "a vexa command line")
    check_man_page(root, model, top, findings)

    export_count = check_exports(root, findings)

    for line in findings.lines:
        print(line)
    if findings.lines:
        print(f"check_docs: {len(findings.lines)} finding(s)", file=sys.stderr)
        return 1
    option_count = len(set().union(*model.values()) | top)
    print(f"check_docs: ok ({len(files)} Markdown files, {link_count} links, {len(model)} commands, "
          f"{option_count} option names, {export_count} exports)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
