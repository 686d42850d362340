// The shell side of the integrated editor, typed into the user's interactive shell (POSIX sh:
// dash, bash, zsh, busybox ash) and held in its memory only. `nano FILE` and `sudo nano FILE`
// send the file in an OSC 7766 message and serve save and close commands typed back in raw mode.
// The edit loop runs in a subshell whose traps put the terminal back and remove the temporary
// copy on exit, hang-up, interrupt and termination; a save copies the target beside itself first
// and puts that copy back when the write fails. Lines beginning with "#" and blank lines are
// dropped before injection.

/** The script for one injection; the token (hex) starts every message it prints. */
export function remoteEditScript(token: string): string {
  if (!/^[0-9a-f]{32,}$/.test(token)) throw new Error("token: hex text of 128 bits at least");
  // "$%{" stands for the shell's "${", which a template literal would take for its own.
  return SCRIPT.replaceAll("$%{", "${").replace("@TOKEN@", token);
}

const SCRIPT = String.raw`
unalias nano sudo 2>/dev/null
__hvx_t='@TOKEN@'
__hvx_osc() { printf '\033]7766;%s;%s\007' "$__hvx_t" "$1"; }
__hvx_b64() { base64 | tr -d '\r\n'; }
__hvx_rd() { if [ "$1" = sudo ]; then command sudo cat -- "$2"; else cat -- "$2"; fi; }
__hvx_put() {
# $1 mode, $2 source, $3 target: the target keeps its inode, so its own mode and owner
  if [ "$1" = sudo ]; then command sudo tee -- "$3" < "$2" > /dev/null; else cat -- "$2" > "$3"; fi
}
__hvx_save() {
# $1 mode, $2 new content, $3 target, $4 exists; a failed write puts the backup back
  if [ "$4" != 1 ]; then __hvx_put "$1" "$2" "$3"; return; fi
  if [ "$1" = sudo ]; then
    __hvx_bk=$(command sudo mktemp "$3.hvx.XXXXXX" 2>/dev/null) || return 1
    command sudo cp -p -- "$3" "$__hvx_bk" 2>/dev/null || { command sudo rm -f -- "$__hvx_bk"; __hvx_bk=''; return 1; }
  else
    __hvx_bk=$(umask 077; mktemp "$3.hvx.XXXXXX" 2>/dev/null || mktemp) || return 1
    cp -p -- "$3" "$__hvx_bk" 2>/dev/null || cp -- "$3" "$__hvx_bk" 2>/dev/null || { rm -f -- "$__hvx_bk"; __hvx_bk=''; return 1; }
  fi
  if __hvx_put "$1" "$2" "$3" 2>/dev/null; then
    if [ "$1" = sudo ]; then command sudo rm -f -- "$__hvx_bk"; else rm -f -- "$__hvx_bk"; fi
    __hvx_bk=''
    return 0
  fi
  if [ "$1" = sudo ]; then
    command sudo cp -- "$__hvx_bk" "$3" 2>/dev/null || command sudo mv -f -- "$__hvx_bk" "$3"
    command sudo rm -f -- "$__hvx_bk"
  else
    cp -- "$__hvx_bk" "$3" 2>/dev/null || mv -f -- "$__hvx_bk" "$3"
    rm -f -- "$__hvx_bk"
  fi
  __hvx_bk=''
  return 1
}
__hvx_edit() (
  m=rw
  if [ "$1" = -s ]; then m=sudo; shift; fi
  f=$1
  case $f in /*) ;; *) f=$PWD/$f ;; esac
  if [ -d "$f" ]; then printf 'nano: %s est un dossier\n' "$f" >&2; exit 1; fi
  if [ -e "$f" ]; then
    e=1
    { [ -r "$f" ] && [ -w "$f" ]; } || m=sudo
  else
    e=0
    [ -w "$(dirname -- "$f")" ] || m=sudo
  fi
  if [ "$m" = sudo ]; then
    if [ "$(id -u)" = 0 ]; then m=rw
    elif ! command -v sudo > /dev/null 2>&1; then
      if [ -r "$f" ]; then m=ro; else printf 'nano: %s illisible (sudo absent)\n' "$f" >&2; exit 1; fi
    else command sudo -v || exit 1
    fi
  fi
  s=''
  __hvx_bk=''
  t=$(umask 077; mktemp) || exit 1
# the copy may hold a root-only file: it goes whatever ends the loop
  trap 'rm -f -- "$t"; [ -n "$s" ] && stty "$s" 2>/dev/null' EXIT
  trap 'rm -f -- "$t"; [ -n "$s" ] && stty "$s" 2>/dev/null; exit 1' HUP INT TERM
  if [ "$e" = 1 ]; then __hvx_rd "$m" "$f" > "$t" || exit 1; fi
  if [ $(wc -c < "$t") -gt 3000000 ]; then
    printf "nano: fichier trop gros pour l'éditeur intégré (command nano pour nano)\n" >&2
    exit 1
  fi
  c=$(cksum < "$t")
  s=$(stty -g)
  stty raw -echo
  printf '\033]7766;%s;open;%s;%s;%s;' "$__hvx_t" "$(printf %s "$f" | __hvx_b64)" "$m" "$e"
  __hvx_b64 < "$t"
  printf '\007'
  while :; do
    h=$(dd bs=1 count=11 2> /dev/null) || break
    case $h in [sS][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]) ;; *) break ;; esac
    n=$(expr "$%{h#?}" + 0)
    if head -c "$n" | base64 -d > "$t" 2> /dev/null; then r=ok; else r=err; fi
    stty "$s"
    if [ "$r" = ok ]; then
      case $h in s*) [ "$e" = 1 ] && [ "$(__hvx_rd "$m" "$f" 2> /dev/null | cksum)" != "$c" ] && r=conflict ;; esac
    fi
    if [ "$r" = ok ]; then
      if __hvx_save "$m" "$t" "$f" "$e"; then e=1; c=$(cksum < "$t"); else r=err; fi
    fi
    stty raw -echo
    __hvx_osc "saved;$r"
  done
  stty "$s"
  s=''
  rm -f -- "$t"
  __hvx_osc closed
)
__hvx_ok() {
  [ -t 0 ] && [ -t 1 ] && [ -z "$TMUX" ] && [ -z "$STY" ] || return 1
  case $TERM in screen*|tmux*) return 1 ;; esac
  return 0
}
nano() {
  if [ "$#" -eq 1 ] && [ "$%{1#-}" = "$1" ] && __hvx_ok; then __hvx_edit "$1"; else command nano "$@"; fi
}
sudo() {
  if [ "$#" -eq 2 ] && [ "$1" = nano ] && [ "$%{2#-}" = "$2" ] && __hvx_ok; then __hvx_edit -s "$2"; else command sudo "$@"; fi
}
__hvx_osc ready
`;
