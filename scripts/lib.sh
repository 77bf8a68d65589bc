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

# configure DIR FLAGS...: configures the build folder DIR from the sources
# in the working folder, RelWithDebInfo with warnings as errors, then FLAGS.
configure() {
  local dir=$1
  shift
  step "Configuring $dir" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRIX_WERROR=ON "$@"
}

# Sets the array `corpus` to the configure flag that names the shared folder
# of real timelines (VELTRIX_CORPUS) where it lies beside the checkout, and
# to nothing elsewhere.
find_corpus() {
  corpus=()
  if [[ -d ../shared/corpus ]]; then
    corpus=(-DVELTRIX_CORPUS="$(cd ../shared/corpus && pwd)")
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
