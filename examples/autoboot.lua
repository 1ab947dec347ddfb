-- autoboot.lua: waits for a boot loader's "Hit any key to stop autoboot",
-- stops it, and leaves the board at the boot loader's prompt.
--
--   talvo -D /dev/ttyUSB0 -b 115200 autoboot.lua [reset] [COMMAND [; COMMAND...]]
--
-- With "reset", the board is first reset through the modem lines, the way
-- ESP32 and Arduino boards with an auto-reset circuit are (RTS holds the
-- reset line, DTR the boot pin); that needs a serial device. Any further
-- arguments are commands, apart where a ";" stands, run one after the other
-- at the boot loader's prompt; the answer of each is printed. In pelorin,
-- field C "autoboot.lua version ; printenv bootcmd" runs two.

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

for command in (table.concat(args, " ") .. ";"):gmatch("%s*([^;]-)%s*;") do
  if command ~= "" then
    send(command .. "\r")
    expect("\n") -- the echo of the command
    if not expect("=> ", 10) then
      print("autoboot.lua: no prompt after " .. command)
      exit(1)
    end
    -- What came before the prompt, without the last line end.
    print((before():gsub("\r?\n$", "")))
  end
end
