#!/usr/bin/env bash
# Each core folder may include only itself and the folders listed before it; the core never includes the
# program or the tools. In the program, the command bridge includes only the core and itself, the account bridge
# also the command bridge, and the commands both. Prints every include that points the wrong way and fails when
# there is one.
set -euo pipefail
root="${1:-$(dirname "$0")/../..}"
status=0

# check_tree TREE ALLOWED FOLDER...: the folders of TREE, lowest first; includes of ALLOWED (a prefix, or "")
# are always fine.
check_tree() {
  local tree=$1 allowed=$2
  shift 2
  local -A rank=()
  local i=0 folder file target other
  for folder in "$@"; do rank[$folder]=$((i++)); done
  for folder in "$@"; do
    for file in "$root/$tree/$folder"/*.hpp "$root/$tree/$folder"/*.cpp; do
      [ -e "$file" ] || continue
      while IFS= read -r target; do
        if [ -n "$allowed" ] && [[ $target == "$allowed"* ]]; then continue; fi
        other=""
        if [[ $target == "$tree"/*/* ]]; then
          other=${target#"$tree"/}
          other=${other%%/*}
        fi
        if [ -z "$other" ] || [ -z "${rank[$other]:-}" ] || ((rank[$other] > rank[$folder])); then
          echo "$tree/$folder/$(basename "$file") includes $target"
          status=1
        fi
      done < <(sed -n -E 's/^#include "([^"]+)".*/\1/p' "$file")
    done
  done
}

core=(base platform json net app catalogue account game instance content modpack install launch report)
check_tree core "" "${core[@]}"
check_tree launcher/src core/ bridge account_bridge commands

for dir in "$root"/core/*/; do
  folder=$(basename "$dir")
  [[ " ${core[*]} " == *" $folder "* ]] || { echo "core/$folder is not in the folder order"; status=1; }
done
for file in "$root"/core/*.hpp "$root"/core/*.cpp; do
  [ -e "$file" ] && { echo "${file#"$root"/} is outside the core's folders"; status=1; }
done
exit $status
