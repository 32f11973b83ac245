# fish completion for corvalane-ssh: ssh's, and its own options
complete -c corvalane-ssh -w ssh
complete -c corvalane-ssh -l replace -d "Take the forward over from another session's"
complete -c corvalane-ssh -l help -d 'Show the usage'
