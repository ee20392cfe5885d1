# Sourced by the package checks: a scratch folder removed on exit, fail,
# has TAG (whether the build has that part, from the layout's TAGS), and the
# expected and actual paths of an install.
check=$(basename "$0" .sh)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$check: $*" >&2; exit 1; }
has() { [[ " ${TAGS:-} " == *" $1 "* ]]; }

# expected_paths FILE TAG... prints the expected paths of FILE (see
# expected_install.txt.in) whose tag is one of TAG (untagged lines always),
# without the tags, sorted. A line "docs-folder: DEST" stands for every file
# of the source tree's docs/ folder, below DEST (DOCS_SOURCE names that folder).
expected_paths() {
  local file=$1; shift
  local tags=" $* "
  grep -vE '^\s*(#|$)' "$file" | while IFS= read -r line; do
    if [[ "$line" =~ ^docs-folder:\ (.*)$ ]]; then
      (cd "${DOCS_SOURCE:?}" && find . -type f -printf '%P\n') | sed "s|^|${BASH_REMATCH[1]}/|"
    elif [[ "$line" =~ ^([a-z]+):\ (.*)$ ]]; then
      if [[ "$tags" == *" ${BASH_REMATCH[1]} "* ]]; then
        printf '%s\n' "${BASH_REMATCH[2]}"
      fi
    else
      printf '%s\n' "$line"
    fi
  done | LC_ALL=C sort
}

# tree_paths DIR: every file and link below DIR, relative, "path -> target" for links, sorted.
tree_paths() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\t%l\n') |
    awk -F'\t' '{ if ($2 != "") print $1 " -> " $2; else print $1 }' | LC_ALL=C sort
}
