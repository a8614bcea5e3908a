# The device's idle limit for an interactive login shell, after pam_wto(8)
# recorded the login. Installed for /etc/profile.d/ (sourced by /etc/profile
# in login shells); POSIX sh, with bash's PROMPT_COMMAND for the check before
# every prompt.
#
# - TMOUT: WTO_TMOUT, the idle limit in seconds (the idle setting times 60)
#   that pam_wto put into the session at login, for every user; read-only.
#   Not set when the setting is 0 or missing, or for a login pam_wto did not
#   record. bash honours TMOUT: it ends itself after that long at its
#   prompt. dash (Debian's /bin/sh) ignores TMOUT; nothing is claimed for
#   other shells.
# - Before each prompt (bash), and once now (any sh): wtoctl check, which
#   also counts the prompt as activity. Result 6 ends the shell with the idle
#   message, 2 (logged out from the web admin or by wtoctl logout) with
#   "You have been logged out". With an idle setting of 0 the check answers
#   1 whether or not there is a record, so after every 1 wtoctl idle tells
#   whether the record is still there. Any other result, or a table this
#   user cannot reach (the table serves only root and its own uid), leaves
#   the shell alone.

case $- in
  *i*) ;;
  *) return 0 ;;  # sourced by /etc/profile: nothing to do for a script
esac

# The idle setting in minutes, or nothing when it is missing or unreadable
# (for the message after a check, which only root's shell gets).
wto_idle_minutes() {
  wto_m=$(cfgtreectl get /system_mgr/idle/time 2>/dev/null) || return 0
  case $wto_m in
    '' | *[!0-9]*) ;;
    *) printf '%s\n' "$wto_m" ;;
  esac
}

wto_check() {
  [ -n "${WTO_ADDRESS:-}" ] || return 0
  wto_u=${USER:-${LOGNAME:-}}
  wto_r=$(wtoctl check "$wto_u" "$WTO_ADDRESS" 2>/dev/null)
  case $wto_r in
    '6 '*)
      printf 'Your session ended after %s minutes without activity\n' "$(wto_idle_minutes)" >&2
      exit 0 ;;
    '2 '*)
      printf 'You have been logged out\n' >&2
      exit 0 ;;
    '1 '*)
      wtoctl idle "$wto_u" "$WTO_ADDRESS" >/dev/null 2>&1
      if [ $? -eq 1 ]; then
        printf 'You have been logged out\n' >&2
        exit 0
      fi ;;
  esac
  return 0
}

# (A TMOUT an administrator already made read-only is left as it is.)
case ${WTO_TMOUT:-} in
  '' | *[!0-9]* | 0) ;;
  *)
    if (TMOUT=0) 2>/dev/null; then
      TMOUT=$WTO_TMOUT
      readonly TMOUT
      export TMOUT
    fi ;;
esac

if [ -n "${BASH_VERSION:-}" ]; then
  PROMPT_COMMAND="wto_check${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
fi
wto_check
