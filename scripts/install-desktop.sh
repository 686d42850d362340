#!/usr/bin/env bash
# Installs the desktop entry and icons of Halvex Zuvova for the current user and makes it the handler
# of "halvex-remote:" links.   install-desktop.sh /path/to/halvex-zuvova
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(realpath "${1:-$here/build/halvex-zuvova}")"
[ -x "$binary" ] || { echo "install-desktop: no program at $binary" >&2; exit 1; }

data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
mkdir -p "$apps" "$data/icons/hicolor/128x128/apps" "$data/icons/hicolor/32x32/apps"
install -m 644 "$here/icons/128x128.png" "$data/icons/hicolor/128x128/apps/halvex-zuvova.png"
install -m 644 "$here/icons/32x32.png" "$data/icons/hicolor/32x32/apps/halvex-zuvova.png"

# The entry starts this build; the path is quoted as the desktop entry format asks.
quoted="\"$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g')\""
sed -e "s|^Exec=.*|Exec=$quoted %u|" "$here/packaging/halvex-zuvova.desktop" > "$apps/halvex-zuvova.desktop.tmp"
chmod 644 "$apps/halvex-zuvova.desktop.tmp"
mv "$apps/halvex-zuvova.desktop.tmp" "$apps/halvex-zuvova.desktop"
if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$apps/halvex-zuvova.desktop"; fi
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$apps" || true; fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default halvex-zuvova.desktop x-scheme-handler/halvex-remote
fi
