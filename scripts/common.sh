# Shared by run.sh and test.sh: install what is missing, then configure and build.

zatra_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

zatra_install_packages() {
  local wanted
  mapfile -t wanted < <(grep -v '^\s*#' "$zatra_root/scripts/packages.txt" | grep -v '^\s*$')
  zatra_install_missing "${wanted[@]}"
}

# zatra_install_missing <package...>: installs those of the Debian packages that are missing.
zatra_install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# zatra_build <build dir> [cmake options...]
zatra_build() {
  local dir="$1"; shift
  cmake -S "$zatra_root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
