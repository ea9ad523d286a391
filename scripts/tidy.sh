#!/usr/bin/env bash
# Checks the project's own sources against .clang-tidy, and that project
# headers are included with "" (clang-tidy has no check for that).
#
#   scripts/tidy.sh [--fix] [--build DIR] [--jobs N]
#
# Each tracked .cpp file that the build compiles is checked once, with the
# flags of build/release/compile_commands.json (configure and build first: the
# windows' sources need their generated ui_ headers); headers are checked
# through the sources that include them, generated ones (moc, uic, export
# headers) and outside ones are left alone. Without --fix the script prints
# every finding and fails when there is one. With --fix it rewrites the tree:
# clang-tidy's fixes (renames across every file that uses a name, braces),
# project headers in <> put in "", then clang-format over the changed files.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/release
jobs=$(nproc)
fix=0
while [ $# -gt 0 ]; do
  case $1 in
    --fix) fix=1 ;;
    --build) build=$(cd "$2" && pwd); shift ;;
    --jobs) jobs=$2; shift ;;
    *) echo "usage: $0 [--fix] [--build DIR] [--jobs N]" >&2; exit 2 ;;
  esac
  shift
done

tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
format=$(command -v clang-format-14 || command -v clang-format)
db=$build/compile_commands.json
[ -f "$db" ] || { echo "tidy: no $db; configure and build first" >&2; exit 2; }

cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The translation units: tracked sources that the build compiles, each once.
git ls-files -z '*.cpp' | xargs -0 -n 1 printf '%s/%s\n' "$root" | sort -u >"$work/tracked"
python3 -c '
import json, os, sys
db = json.load(open(sys.argv[1]))
print("\n".join(sorted({os.path.normpath(os.path.join(e["directory"], e["file"])) for e in db})))
' "$db" >"$work/compiled"
comm -12 "$work/tracked" "$work/compiled" >"$work/units"

# Headers: those under the tree's own top folders, so not the build folder's.
folders=$(git ls-files '*.h' | cut -d/ -f1 | sort -u | grep -vx build | paste -sd'|')
filter="^$root/($folders)/"

# Project headers written with <>: matched by their path inside any folder.
angled_includes() {
  git ls-files '*.h' >"$work/headers"
  git grep -nE '^\s*#\s*include\s*<[^>]+>' -- '*.cpp' '*.h' | python3 -c '
import re, sys
headers = [line.strip() for line in open(sys.argv[1])]
generated = ("NetvaneApi.h", "JasmerApi.h", "DebugLogApi.h")
for line in sys.stdin:
    name = re.search(r"<([^>]+)>", line).group(1)
    if name.startswith("ui_") or name in generated or any(
            h == name or h.endswith("/" + name) for h in headers):
        print(line, end="")
' "$work/headers"
}

run_tidy() {
  # $@: extra clang-tidy options
  xargs -a "$work/units" -P "$jobs" -I{} "$tidy" -p "$build" --quiet \
    "--header-filter=$filter" "$@" {} >"$work/out" 2>"$work/err" || true
}

if [ $fix -eq 0 ]; then
  status=0
  run_tidy --warnings-as-errors='*'
  if grep -qE '(warning|error): ' "$work/out" "$work/err"; then
    grep -hE '(warning|error): ' "$work/out" "$work/err" | sort -u
    echo "tidy: $(grep -hE '(warning|error): ' "$work/out" "$work/err" | sort -u | wc -l) findings; scripts/tidy.sh --fix rewrites most of them" >&2
    status=1
  fi
  if angled_includes >"$work/angled" && [ -s "$work/angled" ]; then
    sed 's/$/: a project header: include it with ""/' "$work/angled"
    status=1
  fi
  echo "tidy: $(wc -l <"$work/units") sources checked"
  exit $status
fi

# --fix: every unit's fixes go to one folder; clang-apply-replacements merges
# the copies that units sharing a header make of the same rename.
mkdir "$work/fixes"
xargs -a "$work/units" -P "$jobs" -I{} sh -c \
  '"$1" -p "$2" --quiet "--header-filter=$3" --export-fixes="$4/$(echo "$5" | md5sum | cut -c1-16).yaml" "$5" >/dev/null 2>&1 || true' \
  sh "$tidy" "$build" "$filter" "$work/fixes" {}
clang-apply-replacements "$work/fixes"

angled_includes | while IFS=: read -r file line _; do
  sed -i -E "${line}s|<([^>]+)>|\"\\1\"|" "$file"
done

git diff --name-only -z -- '*.cpp' '*.h' | xargs -0 -r "$format" -i
echo "tidy: fixed; changed files:"
git diff --stat | tail -1
