# fish completion for corvalane-hook
complete -c corvalane-hook -f
complete -c corvalane-hook -l title -x -d 'This title, whatever the event says'
complete -c corvalane-hook -l summary -x -d 'This summary, whatever the event says'
complete -c corvalane-hook -l help -s h -d 'Show the usage'
