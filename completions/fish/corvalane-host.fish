# fish completion for corvalane-host
complete -c corvalane-host -f
complete -c corvalane-host -l broker -r -F -d 'The broker executable'
complete -c corvalane-host -l json -d 'Events as JSON lines; with --check, the report as JSON'
complete -c corvalane-host -l verbose -d 'Include notification titles and summaries in events'
complete -c corvalane-host -l config -r -F -d 'The settings file'
complete -c corvalane-host -l replace -d "An agent's newer notification replaces its older one"
complete -c corvalane-host -l no-replace -d 'Keep every notification'
complete -c corvalane-host -l urgency -x -a 'low normal critical' -d 'The urgency of notifications'
complete -c corvalane-host -l sound -d 'Ask for the notification sound'
complete -c corvalane-host -l no-sound -d 'No sound'
complete -c corvalane-host -l expiry -x -a 'default never' -d 'How long a notification stays (or seconds)'
complete -c corvalane-host -l check -d "Check this session's setup"
complete -c corvalane-host -l test -d 'With --check: send a notification and wait for its click'
complete -c corvalane-host -l shell-init -x -a 'bash zsh fish' -d 'Print the start-up code for a shell'
complete -c corvalane-host -l version -d 'Show the version'
complete -c corvalane-host -l help -s h -d 'Show the usage'
