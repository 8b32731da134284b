-- wrk script for the peer endpoints: cycles over the peers of a file holding one JSON peer body per
-- line (written by the bench scripts), or asks for the best peers.
--   wrk ... -s bench/http/peers.lua http://HOST:PORT -- post FILE [TOKEN]   POST /peers with each body in turn
--   wrk ... -s bench/http/peers.lua http://HOST:PORT -- get FILE [TOKEN]    GET /peers/{id} of each peer in turn
--   wrk ... -s bench/http/peers.lua http://HOST:PORT -- best [TOKEN]        GET /peers/best?count=10
-- With TOKEN every request carries `Authorization: Bearer TOKEN`.
-- Requests are formatted once in init(); each thread starts at a different peer.

local threads = 0

function setup(thread)
  thread:set("first", threads * 37)
  threads = threads + 1
end

local requests = {}
local index = 1

function init(args)
  local mode, file, token = args[1], args[2], args[3]
  if mode == "best" then file, token = nil, args[2] end
  if (mode ~= "post" and mode ~= "get" and mode ~= "best") or (mode ~= "best" and file == nil) then
    error("usage: wrk ... -s peers.lua URL -- post|get FILE [TOKEN] | best [TOKEN]")
  end
  local headers = {}
  if token ~= nil then headers["Authorization"] = "Bearer " .. token end
  if mode == "best" then
    requests[1] = wrk.format("GET", "/peers/best?count=10", headers)
  else
    for line in io.lines(file) do
      if mode == "post" then
        local post = { ["Content-Type"] = "application/json" }
        for name, value in pairs(headers) do post[name] = value end
        requests[#requests + 1] = wrk.format("POST", "/peers", post, line)
      else
        local id = line:match('"id":"([^"]*)"')
        requests[#requests + 1] = wrk.format("GET", "/peers/" .. id, headers)
      end
    end
    if #requests == 0 then error("no peers in " .. file) end
  end
  index = (first or 0) % #requests + 1
end

function request()
  local r = requests[index]
  index = index % #requests + 1
  return r
end
