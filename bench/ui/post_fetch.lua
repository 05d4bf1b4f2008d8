-- wrk script: the router's page fetch, a POST of the page address as JSON.
wrk.method = "POST"
wrk.body = '{"path":"/"}'
wrk.headers["Content-Type"] = "application/json"
