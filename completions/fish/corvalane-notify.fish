# fish completion for corvalane-notify: exactly --title TITLE --summary SUMMARY
complete -c corvalane-notify -f
complete -c corvalane-notify -n 'test (count (commandline -opc)) -eq 1' -a --title -d 'The title'
complete -c corvalane-notify -n 'test (count (commandline -opc)) -eq 3' -a --summary -d 'The summary'
