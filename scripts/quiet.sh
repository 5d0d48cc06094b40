# Sourced by the scripts: quiet CMD... runs a command with its output kept
# back, shown only when it fails (and then the script ends).
quiet() {
  local out
  out=$(mktemp)
  if ! "$@" >"$out" 2>&1; then
    tail -n 40 "$out" >&2
    rm -f "$out"
    echo "!! failed: $*" >&2
    exit 1
  fi
  rm -f "$out"
}
