-- wrk script for the peer endpoints: cycles over the peers of a file holding one JSON peer body per
-- line (written by bench/http/run).
--   wrk ... -s bench/http/peers.lua http://HOST:PORT -- post FILE   POST /peers with each body in turn
--   wrk ... -s bench/http/peers.lua http://HOST:PORT -- get FILE    GET /peers/{id} of each peer in turn
-- Requests are formatted once in init(); each thread starts at a different peer.

local threads = 0

function setup(thread)
  thread:set("first", threads * 37)
  threads = threads + 1
end

local requests = {}
local index = 1

function init(args)
  local mode, file = args[1], args[2]
  if (mode ~= "post" and mode ~= "get") or file == nil then
    error("usage: wrk ... -s peers.lua URL -- post|get FILE")
  end
  for line in io.lines(file) do
    if mode == "post" then
      requests[#requests + 1] =
        wrk.format("POST", "/peers", { ["Content-Type"] = "application/json" }, line)
    else
      local id = line:match('"id":"([^"]*)"')
      requests[#requests + 1] = wrk.format("GET", "/peers/" .. id, {})
    end
  end
  if #requests == 0 then error("no peers in " .. file) end
  index = (first or 0) % #requests + 1
end

function request()
  local r = requests[index]
  index = index % #requests + 1
  return r
end
