-- state.lua: finds out what a console is doing and says so: counting down
-- to autoboot, at the boot loader's prompt, asking for a login or a
-- password, or at a shell prompt. The exit status says which (1 to 5; 6
-- when it cannot tell).
--
--   talvo -D /dev/ttyUSB0 -b 115200 state.lua && echo "at a shell"
--
-- Nothing is typed unless the console says nothing by itself: then a
-- Return wakes it (which does not stop a countdown that has not begun).

local states = {
  {"Hit any key to stop autoboot", "autoboot countdown"},
  {"=> ", "boot loader prompt"},
  {"login: ", "login prompt"},
  {"assword: ", "password prompt"},
  {pattern("[%$#] $"), "shell prompt"},
}
local wanted = {}
for i, s in ipairs(states) do wanted[i] = s[1] end

local which = expect(wanted, 1)
if not which then
  send("\r")
  which = expect(wanted, 3)
end
if not which then
  print("state.lua: no answer")
  exit(6)
end
print("state.lua: " .. states[which][2])
-- The shell prompt is the state a caller usually wants: status 0.
exit(which == 5 and 0 or which)
