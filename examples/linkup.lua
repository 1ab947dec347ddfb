-- linkup.lua: asks a logged-in console for its link state until it says
-- "link up", for at most 20 seconds (or the seconds given).
--
--   talvo -D /dev/ttyUSB0 -b 115200 linkup.lua [SECONDS] [COMMAND...]
--
-- The command (default "link") is sent again each time the answer is "link
-- down"; between tries the script waits for the console to fall silent, so
-- that a late part of one answer is never read as the next.

local args = {...}
local limit = tonumber(table.remove(args, 1) or "20") or 20
local command = #args > 0 and table.concat(args, " ") or "link"
local prompt = pattern("[%$#>] $")

local start = clock()
local tries = 0
while clock() - start < limit do
  tries = tries + 1
  flush()
  send(command .. "\r")
  local which = expect({"link up", "link down"}, 5)
  if which == 1 then
    expect(prompt, 5)
    print(string.format("linkup.lua: link up after %d tries (%.1f s)", tries, clock() - start))
    exit(0)
  end
  quiet(0.3, 5) -- the rest of the answer, the prompt
  sleep(1)
end
print(string.format("linkup.lua: no link up within %g s (%d tries)", limit, tries))
exit(1)
