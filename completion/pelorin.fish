# Fish completion for pelorin, the serial terminal program.
#
# Offers what the bash completion offers: the options; the line speeds after
# -b; on and off after -c and -a; the serial ports present after -D (stable
# names under /dev/serial/by-id first, then ttyUSB, ttyACM and ttyS devices);
# pseudo terminals after -p; file names after -C and -S; and, elsewhere, the
# names of the configurations that the global and the personal configuration
# files define.

# The configuration directory compiled into pelorin (the build writes the
# right one into the installed copy).
set -g __pelorin_confdir /usr/local/etc
# Where serial ports are looked for; the tests point this at stand-ins.
set -q __pelorin_devdir; or set -g __pelorin_devdir /dev

function __pelorin_devices
    for f in $__pelorin_devdir/serial/by-id/* $__pelorin_devdir/ttyUSB* $__pelorin_devdir/ttyACM* $__pelorin_devdir/ttyS*
        test -e $f; and printf '%s\n' $f
    end
end

function __pelorin_ptys
    for f in /dev/pts/[0-9]*
        printf '%s\n' $f
    end
end

# NAME for every pelconf.NAME in the configuration directory and every
# .pelconf.NAME in the home directory, each once.
function __pelorin_configs
    set -l seen
    for f in $__pelorin_confdir/pelconf.* $HOME/.pelconf.*
        test -f $f; or continue
        set -l name (string replace -r '^.*/\.?pelconf\.' '' -- $f)
        test -n "$name"; or continue
        string match -q -r '(\.example|~)$' -- $name; and continue
        contains -- $name $seen; and continue
        set -a seen $name
        printf '%s\n' $name
    end
end

set -l speeds 300 1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 500000 \
    576000 921600 1000000 1152000 1500000 2000000 2500000 3000000 3500000 4000000

complete -c pelorin -f
complete -c pelorin -s b -l baudrate -x -a "$speeds" -d "line speed"
complete -c pelorin -s D -l device -r -F -a "(__pelorin_devices)" -d "device or unix#socket"
complete -c pelorin -s s -l setup -d "enter setup mode"
complete -c pelorin -s o -l noinit -d "do not initialize modem and lock files"
complete -c pelorin -s m -l metakey -d "use meta or alt key for commands"
complete -c pelorin -s M -l metakey8 -d "use 8bit meta key for commands"
complete -c pelorin -s l -l ansi -d "screen uses a non IBM-PC character set"
complete -c pelorin -s L -l iso -d "screen does not use ISO8859"
complete -c pelorin -s w -l wrap -d "line wrap on"
complete -c pelorin -s H -l displayhex -d "display output in hex"
complete -c pelorin -s z -l statline -d "use the terminal's status line"
complete -c pelorin -s 7 -l 7bit -d "force 7bit mode"
complete -c pelorin -s 8 -l 8bit -d "force 8bit mode"
complete -c pelorin -s c -l color -x -a "on off" -d "ANSI colour on or off"
complete -c pelorin -s a -l attrib -x -a "on off" -d "reverse and highlight on or off"
complete -c pelorin -s t -l term -x -d "override TERM"
complete -c pelorin -s S -l script -r -F -d "run SCRIPT at startup"
complete -c pelorin -s d -l dial -x -d "dial ENTRY from the dialing directory"
complete -c pelorin -s p -l ptty -x -a "(__pelorin_ptys)" -d "connect to pseudo terminal"
complete -c pelorin -s C -l capturefile -r -F -d "start capturing to FILE"
complete -c pelorin -s F -l statlinefmt -x -d "format of the status line"
complete -c pelorin -s R -l remotecharset -x -d "character set of the other side"
complete -c pelorin -l list-ports -d "list the serial ports and exit"
complete -c pelorin -l share -x -a "unix: tcp:" -d "share the line on unix:PATH or tcp:[HOST:]PORT"
complete -c pelorin -s v -l version -d "version and exit"
complete -c pelorin -s h -l help -d "show help"
complete -c pelorin -n "not string match -q -- '-*' (commandline -ct)" -a "(__pelorin_configs)" -d configuration
