# Shared by the setup scripts: one line per step on the terminal, the tools'
# own output in a log whose tail is shown when a step fails.
setup_log=${VELTRIX_SETUP_LOG:-${TMPDIR:-/tmp}/veltrix-setup.log}

# step "What happens" command args...
step() {
  local what=$1
  shift
  printf '%s ... ' "$what"
  if "$@" >>"$setup_log" 2>&1; then
    echo ok
  else
    local status=$?
    echo "failed (full log: $setup_log)"
    tail -n 40 "$setup_log" >&2
    return "$status"
  fi
}

# Installs the Debian packages of the arguments that are not installed yet.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  export DEBIAN_FRONTEND=noninteractive
  step "Updating the package lists" apt-get update -q
  step "Installing ${missing[*]}" apt-get install -y -q "${missing[@]}"
}
