#!/usr/bin/env bash
# Each core folder may include only itself and the folders listed before it; the core never includes the
# program or the tools. In the program, the command bridge includes only the core and itself, the account bridge
# also the command bridge, and the commands both. Prints every include that points the wrong way and fails when
# there is one.
set -euo pipefail
root="${1:-$(dirname "$0")/../..}"
order=(base platform json net app catalogue account game instance content install launch report)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
for dir in "$root"/core/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]:-}" ]; then
    echo "core/$folder is not in the folder order"
    status=1
    continue
  fi
  for file in "$dir"*.hpp "$dir"*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      case "$target" in
        core/*/*)
          other=${target#core/}
          other=${other%%/*}
          if [ -z "${rank[$other]:-}" ] || ((rank[$other] > rank[$folder])); then
            echo "core/$folder/$(basename "$file") includes $target"
            status=1
          fi
          ;;
        *) echo "core/$folder/$(basename "$file") includes $target"; status=1 ;;
      esac
    done < <(sed -n -E 's/^#include "([^"]+)".*/\1/p' "$file")
  done
done
for file in "$root"/core/*.hpp "$root"/core/*.cpp; do
  [ -e "$file" ] && { echo "${file#"$root"/} is outside the core's folders"; status=1; }
done
program=(bridge account_bridge commands)
declare -A program_rank
for i in "${!program[@]}"; do program_rank[${program[$i]}]=$i; done
for folder in "${program[@]}"; do
  for file in "$root"/launcher/src/"$folder"/*.hpp "$root"/launcher/src/"$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      case "$target" in
        core/*) ;;
        launcher/src/*/*)
          other=${target#launcher/src/}
          other=${other%%/*}
          if [ -z "${program_rank[$other]:-}" ] || ((program_rank[$other] > program_rank[$folder])); then
            echo "launcher/src/$folder/$(basename "$file") includes $target"
            status=1
          fi
          ;;
        *) echo "launcher/src/$folder/$(basename "$file") includes $target"; status=1 ;;
      esac
    done < <(sed -n -E 's/^#include "([^"]+)".*/\1/p' "$file")
  done
done
exit $status
