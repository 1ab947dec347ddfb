-- command.lua: runs one command at a shell prompt and prints its answer.
--
--   talvo -D /dev/ttyUSB0 command.lua [COMMAND...]       (default: uname -a)
--
-- The console must be logged in already (see login.lua). The answer is
-- what comes between the echo of the command and the next prompt.

local command = table.concat({...}, " ")
if command == "" then command = "uname -a" end
local prompt = pattern("[%$#>] $")

send("\r")
if not expect(prompt, 5) then
  print("command.lua: no shell prompt")
  exit(1)
end
send(command .. "\r")
if not expect(prompt, 30) then
  print("command.lua: no prompt after " .. command)
  exit(1)
end
-- Before the prompt: the echo of the command line, the answer, and the
-- start of the prompt's line.
local answer = before():gsub("\r", ""):gsub("^[^\n]*\n", ""):gsub("[^\n]*$", "")
print((answer:gsub("\n$", "")))
