-- login.lua: logs in on a console that asks "login:" and "Password:",
-- and tries again when the password is refused.
--
-- In pelorin: Ctrl-A G, give the user name (A) and the password (B), and
-- "login.lua" as the script (C); or name it as the script of a dialing
-- directory entry that has a user name and a password. Outside pelorin:
--   LOGIN=me PASS=secret talvo -D /dev/ttyUSB0 -b 115200 login.lua [TRANSCRIPT]
-- With a file name, the whole dialogue is kept there (the password masked),
-- to see afterwards what the console said.

local tries = 3
local kept = ...
if kept then transcript(kept) end
local shell_prompt = pattern("[%$#>] $") -- a prompt at the end of what came

if user == "" then
  print("login.lua: no user name given")
  exit(2)
end

show(true) -- the user watches the login happen
set_timeout(10)

-- The console may have shown its prompt already; if not, wake it up.
if not expect("login:", 2) then
  send("\r")
  if not expect("login:") then
    print("login.lua: no login prompt")
    exit(1)
  end
end

for try = 1, tries do
  send(user .. "\r")
  if not expect("assword:") then
    print("login.lua: no password prompt")
    exit(1)
  end
  send(password .. "\r")
  -- Not "login:" here: "Last login: ..." greets a user who got in.
  local which = expect({shell_prompt, "incorrect"})
  if which == 1 then
    show(false)
    print("")
    print("login.lua: logged in as " .. user)
    log("login.lua: logged in as " .. user)
    exit(0)
  elseif which == nil then
    print("login.lua: no answer after the password")
    exit(1)
  end
  show(false)
  print("")
  print("login.lua: login refused (try " .. try .. " of " .. tries .. ")")
  show(true)
  if try < tries and not expect("login:") then
    print("login.lua: no login prompt after the refusal")
    exit(1)
  end
end
print("login.lua: giving up after " .. tries .. " tries")
log("login.lua: login as " .. user .. " failed")
exit(1)
