-- wrk script for bench/access/run: every request carries `Authorization: Bearer TOKEN`, so that
-- the instance that requires tokens and the one that does not read the same bytes.
--   wrk ... -s bench/access/requests.lua http://HOST:PORT -- best TOKEN         GET /peers/best
--   wrk ... -s bench/access/requests.lua http://HOST:PORT -- post TOKEN FILE    POST /peers, one
--                                                              JSON body per line of FILE in turn
-- Requests are formatted once in init(); each thread starts at a different body.

local threads = 0

function setup(thread)
  thread:set("first", threads * 37)
  threads = threads + 1
end

local requests = {}
local index = 1

function init(args)
  local mode, token, file = args[1], args[2], args[3]
  if token == nil or (mode ~= "best" and mode ~= "post") or (mode == "post" and file == nil) then
    error("usage: wrk ... -s requests.lua URL -- best TOKEN | post TOKEN FILE")
  end
  local auth = "Bearer " .. token
  if mode == "best" then
    requests[1] = wrk.format("GET", "/peers/best?count=10", { ["Authorization"] = auth })
  else
    for line in io.lines(file) do
      requests[#requests + 1] = wrk.format("POST", "/peers",
        { ["Authorization"] = auth, ["Content-Type"] = "application/json" }, line)
    end
  end
  index = (first % #requests) + 1
end

function request()
  local r = requests[index]
  index = index % #requests + 1
  return r
end
