# The device's idle limit for an interactive login shell, after pam_wto(8)
# recorded the login. Installed for /etc/profile.d/ (sourced by /etc/profile
# in sh, dash and bash login shells); POSIX sh, with bash's PROMPT_COMMAND
# for the check before every prompt.
#
# - TMOUT: the idle setting (/system_mgr/idle/time, minutes) times 60,
#   read-only; not set when the setting is 0 or missing. The shell ends
#   itself after that long at its prompt.
# - Before each prompt (bash), and once now (any sh): wtoctl check, which
#   also counts the prompt as activity. Result 6 ends the shell with the idle
#   message, 2 (logged out from the web admin or by wtoctl logout) with
#   "You have been logged out". With an idle setting of 0 the check answers
#   1 whether or not there is a record, so after a 1 wtoctl idle tells
#   whether the record is still there. Any other result, or a table this
#   user cannot reach, leaves the shell alone.

case $- in
  *i*) ;;
  *) return 0 ;;  # sourced by /etc/profile: nothing to do for a script
esac

# The idle setting in minutes, or nothing when it is missing or unreadable.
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

wto_minutes=$(wto_idle_minutes)
# (A TMOUT an administrator already made read-only is left as it is.)
if [ -n "$wto_minutes" ] && [ "$wto_minutes" -gt 0 ] 2>/dev/null && (TMOUT=0) 2>/dev/null; then
  TMOUT=$((wto_minutes * 60))
  readonly TMOUT
  export TMOUT
fi
unset wto_minutes

if [ -n "${BASH_VERSION:-}" ]; then
  PROMPT_COMMAND="wto_check${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
fi
wto_check
