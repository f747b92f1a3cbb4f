"""tools/check_docs.py on a copy of the tree: it passes on the tree as it is and
fails, naming the fault, on each kind of fault planted in the copy.

Needs the vexa program: the environment variable VEXA_BINARY, else
build/native/cli/vexa of this repository; without one the cases are skipped.
Run: python3 -m pytest -q tests/docs
"""

import os
import shutil
import stat
import subprocess
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(REPO, "tools", "check_docs.py")
sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.join(REPO, "tools"))
import check_docs  # noqa: E402


def real_vexa():
    path = os.environ.get("VEXA_BINARY") or os.path.join(REPO, "build", "native", "cli", "vexa")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        pytest.skip(f"no vexa program at {path} (set VEXA_BINARY)")
    return os.path.abspath(path)


@pytest.fixture
def tree(tmp_path):
    """A copy of what the check reads: the Markdown files, the files they link to, the manual page, vexa.h."""
    root = tmp_path / "tree"
    wanted = set(check_docs.markdown_files(REPO)) | {check_docs.MAN_PAGE, check_docs.HEADER}
    for rel in list(wanted):
        if not rel.endswith(".md"):
            continue
        md = check_docs.MarkdownFile(REPO, rel)
        for _, target in check_docs.links(md):
            if not target or check_docs.SCHEME.match(target) or target.startswith("//"):
                continue
            path, _ = check_docs.link_target(REPO, rel, target)
            if path and os.path.isfile(os.path.join(REPO, path)):
                wanted.add(path)
            elif path and os.path.isdir(os.path.join(REPO, path)):
                (root / path).mkdir(parents=True, exist_ok=True)
    for rel in wanted:
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(os.path.join(REPO, rel), root / rel)
    return root


def fake_vexa(tmp_path, extra_option_of=None):
    """A vexa that answers as the real one does, with an extra option in one command's help."""
    script = tmp_path / "vexa"
    script.write_text(f"""#!{sys.executable}
import subprocess, sys
done = subprocess.run([{real_vexa()!r}] + sys.argv[1:], capture_output=True, text=True)
out = done.stdout
if {extra_option_of!r} is not None and sys.argv[1:2] == [{extra_option_of!r}]:
    out = out.replace("Options:\\n", "Options:\\n  --planted-option TEXT        an option nobody documented\\n", 1)
sys.stdout.write(out)
sys.stderr.write(done.stderr)
sys.exit(done.returncode)
""")
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return str(script)


def run_check(root, vexa):
    done = subprocess.run([sys.executable, CHECK, "--vexa", vexa, "--root", str(root)], capture_output=True,
                          text=True, timeout=300)
    return done.returncode, done.stdout


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def test_passes_on_the_tree(tree):
    code, out = run_check(tree, real_vexa())
    assert code == 0, out
    assert out.startswith("check_docs: ok"), out


def test_passes_on_the_repository_itself():
    code, out = run_check(REPO, real_vexa())
    assert code == 0, out


def test_broken_link(tree):
    append(tree / "docs" / "testing.md", "\nSee [the missing page](no-such-page.md).\n")
    code, out = run_check(tree, real_vexa())
    assert code == 1
    assert "docs/testing.md:" in out and "no-such-page.md" in out, out


def test_broken_anchor(tree):
    append(tree / "docs" / "bridge.md", "\nSee [the options](cli.md#no-such-heading).\n")
    append(tree / "README.md", "\nSee [above](#no-such-section).\n")
    code, out = run_check(tree, real_vexa())
    assert code == 1
    assert "docs/cli.md has no heading or anchor '#no-such-heading'" in out, out
    assert "README.md has no heading or anchor '#no-such-section'" in out, out


def test_undocumented_option(tree, tmp_path):
    code, out = run_check(tree, fake_vexa(tmp_path, extra_option_of="send"))
    assert code == 1
    assert "docs/cli.md: the option --planted-option of 'vexa send' is not named in its section" in out, out
    assert "packaging/man/vexa.1: the option --planted-option of 'vexa send' is not named in its section" in out, out


def test_option_the_program_lacks(tree):
    cli = tree / "docs" / "cli.md"
    text = cli.read_text(encoding="utf-8")
    marker = "## vexa fade\n"
    assert marker in text
    cli.write_text(text.replace(marker, "- `--no-such-option N`: planted.\n\n" + marker, 1), encoding="utf-8")
    append(tree / "docs" / "bridge.md", "\nOr `vexa bridge --no-such-flag`.\n")
    code, out = run_check(tree, real_vexa())
    assert code == 1
    assert "the option --no-such-option is named, which 'vexa send' does not have" in out, out
    assert "docs/bridge.md:" in out and "--no-such-flag, which 'vexa bridge' does not have" in out, out


def test_option_in_the_manual_page_the_program_lacks(tree):
    man = tree / "packaging" / "man" / "vexa.1"
    text = man.read_text(encoding="utf-8")
    marker = '.SS "vexa version"\n'
    assert marker in text
    man.write_text(text.replace(marker, ".TP\n.B \\-\\-no\\-such\\-option\nPlanted.\n" + marker, 1), encoding="utf-8")
    code, out = run_check(tree, real_vexa())
    assert code == 1
    # Planted at the end of the subcommand before `vexa version`, whichever it is.
    assert "packaging/man/vexa.1:" in out and "the option --no-such-option is named, which 'vexa " in out, out


def test_undocumented_export(tree):
    header = tree / "include" / "vexa.h"
    text = header.read_text(encoding="utf-8")
    marker = "#ifdef __cplusplus\n}"
    assert marker in text
    header.write_text(text.replace(marker, "VEXA_API int VEXA_CALL Vexa_Planted(VexaHandle handle) VEXA_NOEXCEPT;\n\n"
                                   + marker, 1), encoding="utf-8")
    code, out = run_check(tree, real_vexa())
    assert code == 1
    assert "the export Vexa_Planted is not named in docs/c-api.md" in out, out
