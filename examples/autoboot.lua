-- autoboot.lua: waits for a boot loader's "Hit any key to stop autoboot",
-- stops it, and leaves the board at the boot loader's prompt.
--
--   talvo -D /dev/ttyUSB0 -b 115200 autoboot.lua [reset] [COMMAND...]
--
-- With "reset", the board is first reset through the modem lines, the way
-- ESP32 and Arduino boards with an auto-reset circuit are (RTS holds the
-- reset line, DTR the boot pin); that needs a serial device. Any further
-- arguments are a command run at the boot loader's prompt, whose answer is
-- printed.

local args = {...}
if args[1] == "reset" then
  table.remove(args, 1)
  set_dtr(false)
  set_rts(true)  -- hold the board in reset
  sleep(0.1)
  set_rts(false) -- and let it go
  print("autoboot.lua: board reset")
end

print("autoboot.lua: waiting for the boot loader")
if not expect("Hit any key to stop autoboot", 60) then
  print("autoboot.lua: no boot loader seen")
  exit(1)
end
send(" ")
if not expect("=> ", 5) then
  print("autoboot.lua: the boot loader did not stop")
  exit(1)
end
print("autoboot.lua: autoboot stopped")

if #args > 0 then
  local command = table.concat(args, " ")
  send(command .. "\r")
  expect("\n") -- the echo of the command
  if not expect("=> ", 10) then
    print("autoboot.lua: no prompt after " .. command)
    exit(1)
  end
  -- What came before the prompt, without the last line end.
  print((before():gsub("\r?\n$", "")))
end
