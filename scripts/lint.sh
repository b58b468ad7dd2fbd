#!/usr/bin/env bash
# Checks the C++ a change touches: every changed .cpp opens with a one-line
# comment, changed lines are formatted as .clang-format says, and clang-tidy
# (.clang-tidy) finds nothing on them. Older lines are left as they are.
#   scripts/lint.sh [BUILD_DIR]   (default build/test; needs its
#                                  compile_commands.json, so build first)
# The change is everything since the merge base with main; on main itself (a
# fresh clone in CI) it is the last commit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:-build/test}
format=$(command -v clang-format-14 || command -v clang-format)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
format_diff=$(command -v clang-format-diff-14 || command -v clang-format-diff)

base=""
if git rev-parse -q --verify main >/dev/null && [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
  base=$(git merge-base HEAD main)
elif git rev-parse -q --verify HEAD~1 >/dev/null; then
  base=HEAD~1
fi
if [ -z "$base" ]; then
  echo "lint: no earlier commit to compare with; nothing to check"
  exit 0
fi

# Added or modified C++ files of our own (not generated, not vendored).
mapfile -t files < <(git diff --name-only --diff-filter=AM "$base" -- '*.cpp' '*.hpp' |
  grep -v -e '/node_modules/' -e '/fuzz/corpus/' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "lint: no C++ file changed since $(git rev-parse --short "$base")"
  exit 0
fi
echo "lint: ${#files[@]} changed C++ files since $(git rev-parse --short "$base")"
failed=0

for f in "${files[@]}"; do
  if [[ $f == *.cpp ]] && ! head -n 1 "$f" | grep -q '^// .'; then
    echo "lint: $f does not open with a one-line comment saying what it holds"
    failed=1
  fi
done

# Formatting of the changed lines only.
fmt_out=$(git diff -U0 --no-color "$base" -- "${files[@]}" | "$format_diff" -p1 -binary "$format" || true)
if [ -n "$fmt_out" ]; then
  echo "lint: changed lines are not formatted (apply with: git diff -U0 $base | clang-format-diff-14 -p1 -i)"
  printf '%s\n' "$fmt_out"
  failed=1
fi

# clang-tidy on the changed translation units, reporting only changed lines
# (of those files and of the headers they include). Lines that are blank or
# only a comment are no code to check: a unit with no other change is skipped.
filter=$(git diff -U0 --no-color "$base" -- "${files[@]}" | python3 -c '
import json, os, re, sys
lines, name, at = {}, None, 0
for line in sys.stdin:
    if line.startswith("+++ "):
        name = None if line.startswith("+++ /dev/null") else line[6:].rstrip("\n")
        continue
    m = re.match(r"@@ -\S+ \+(\d+)", line)
    if m:
        at = int(m.group(1))
        continue
    if name and line.startswith("+"):
        text = line[1:].strip()
        if text and not text.startswith("//"):
            lines.setdefault(name, []).append(at)
        at += 1
print(json.dumps([{"name": os.path.abspath(n), "lines": [[l, l] for l in ls]} for n, ls in lines.items()]))
print("\n".join(n for n in lines if n.endswith(".cpp")), file=sys.stderr)
' 2>"$build/lint-units.txt")
# clang-tidy reads a copy of the compile database:
# - A unity build (WENDRAL_UNITY) lists its batches, not their sources: each
#   source of a batch gets the batch's command, so every changed file is
#   checked.
# - The test programs' commands force-include a precompiled header, and clang
#   takes the GCC .gch beside it for its own and stops there. They include a
#   copy of the header's source instead, in a folder with no .gch.
db=$build/lint-db
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db" <<'EOF_DB'
import json, os, re, shutil, sys
src, db = sys.argv[1], os.path.abspath(sys.argv[2])
copies = {}
def own_header(command):
    def swap(m):
        header = m.group(1)
        if not os.path.exists(header + ".gch"):
            return m.group(0)
        if header not in copies:
            copies[header] = os.path.join(db, "pch", str(len(copies)), os.path.basename(header))
            os.makedirs(os.path.dirname(copies[header]), exist_ok=True)
            shutil.copyfile(header, copies[header])
        return "-include " + copies[header]
    return re.sub(r"-include (\S+)", swap, command)
out = []
for e in json.load(open(src)):
    e = dict(e, command=own_header(e["command"]))
    batch = e["file"]
    if "/Unity/unity_" not in batch:
        out.append(e)
        continue
    with open(batch) as f:
        for line in f:
            m = re.match(r'#include "(.+)"', line)
            if m:
                out.append(dict(e, file=m.group(1), command=e["command"].replace(batch, m.group(1))))
with open(os.path.join(db, "compile_commands.json"), "w") as f:
    json.dump(out, f, indent=1)
EOF_DB
mapfile -t units < <(while read -r f; do
  if [ -n "$f" ] && grep -q "\"file\": \"$top/$f\"" "$db/compile_commands.json"; then echo "$f"; fi
done <"$build/lint-units.txt")
if [ "$filter" != "[]" ] && [ ${#units[@]} -gt 0 ]; then
  # GCC's own warning flags mean nothing to clang; compiler warnings are the
  # build's business, not this check's.
  if ! printf '%s\n' "${units[@]}" | xargs -P "${LINT_JOBS:-2}" -n 1 "$tidy" -p "$db" --quiet \
      --line-filter="$filter" --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error 2>/dev/null; then
    echo "lint: clang-tidy found faults on changed lines"
    failed=1
  fi
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "lint: changed lines pass"
