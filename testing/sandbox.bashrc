# The shell of ./run sandbox: the user's own settings, then a prompt that
# tells the sandbox from the host.
if [ -f "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi
PS1="(wto-sandbox) ${PS1:-\\w\\$ }"
