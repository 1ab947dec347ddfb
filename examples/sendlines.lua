-- sendlines.lua: types a file into a console a line at a time, waiting for
-- the prompt after each line, and stops at the first line the console
-- complains about.
--
--   talvo -D /dev/ttyUSB0 -b 115200 sendlines.lua commands.txt ["=> "]
--
-- The prompt (default: a shell's "$ ", "# " or "> " at the end of what
-- came) tells the script that the console is ready for the next line.

local name, prompt_text = ...
if not name then
  print("sendlines.lua: give the file to send")
  exit(2)
end
local prompt = prompt_text and prompt_text or pattern("[%$#>] $")
local file, err = io.open(name)
if not file then
  print("sendlines.lua: " .. err)
  exit(2)
end

send("\r")
if not expect(prompt, 5) then
  print("sendlines.lua: no prompt")
  exit(1)
end
local n = 0
for line in file:lines() do
  n = n + 1
  send(line .. "\r")
  local found, text = expect(prompt, 30)
  if not found then
    print("sendlines.lua: no prompt after line " .. n .. ": " .. line)
    exit(1)
  end
  if text:find("not found") or text:find("Unknown command") or text:find("rror") then
    print("sendlines.lua: line " .. n .. " failed: " .. line)
    exit(1)
  end
end
print("sendlines.lua: " .. n .. " lines sent")
