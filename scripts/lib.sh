# Shared by scripts/run and scripts/test: install what is missing, configure and build. Sourced, not run.

TM_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

tm_say() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
tm_die() {
    tm_say "$*"
    exit 1
}

# Package names of the given lists, without comments and blank lines.
tm_packages() {
    local list
    for list in "$@"; do
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$TM_ROOT/scripts/$list"
    done
}

# Installs the packages of the given lists that are not installed yet, so a prepared machine never touches
# the network. apt-get runs as root, through sudo when the caller is not root.
tm_install() {
    command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
        tm_die "needs Debian 12 (dpkg and apt-get); install the packages of scripts/packages-*.txt yourself"
    local missing=() pkg
    for pkg in $(tm_packages "$@"); do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || tm_die "missing packages (${missing[*]}): run as root, or install sudo"
        sudo=(sudo)
    fi
    tm_say "installing ${missing[*]}"
    # Recommends would bring daemons and cron along; nothing here needs them.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null ||
        tm_die "apt-get could not install ${missing[*]}"
}

# tm_configure <build dir> [cmake options]: the one configuration both commands share.
tm_configure() {
    local dir=$1
    shift
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$TM_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null ||
        tm_die "cmake could not configure $dir"
}
