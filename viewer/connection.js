// The document stream: one WebSocket to /stream on the page's own host, opened again with a
// growing pause whenever it closes, so that the page picks up a restarted server by itself.
// /stream?sensors=1 (quorvel fuse) carries, beside the documents, a message per fused moment
// with each sensor's pose and bodies ({"type": "sensors", ...}).

const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 8000;

export function streamUrl(location, { sensors = false } = {}) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/stream${sensors ? "?sensors=1" : ""}`;
}

// url() gives the address for each attempt. onDocument(text) for each message; onStatus(state,
// detail) with state "connecting", "live" or "waiting" (closed, retrying after detail ms);
// beforeOpen() is awaited before every attempt, onOpen() called once the stream is open.
// reopen() closes the stream and opens it again at once (at url()'s new address).
export function connect(url, { onDocument, onStatus, beforeOpen, onOpen }) {
  let retryMs = FIRST_RETRY_MS;
  let socket = null;
  let retry = null;
  let attempt = 0;

  const open = async () => {
    const mine = ++attempt;
    retry = null;
    onStatus("connecting");
    if (beforeOpen) await beforeOpen();
    if (mine !== attempt) return;  // reopen() started another meanwhile
    const current = new WebSocket(url());
    socket = current;
    current.onopen = () => {
      retryMs = FIRST_RETRY_MS;
      onStatus("live");
      if (onOpen) onOpen();
    };
    current.onmessage = (event) => {
      if (socket === current) onDocument(event.data);
    };
    current.onclose = () => {
      if (socket !== current) return;  // replaced by reopen()
      socket = null;
      onStatus("waiting", retryMs);
      retry = setTimeout(open, retryMs);
      retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
    };
  };
  open();
  return {
    close: () => socket && socket.close(),
    reopen() {
      const old = socket;
      socket = null;
      if (old) old.close();
      if (retry !== null) clearTimeout(retry);
      retryMs = FIRST_RETRY_MS;
      open();
    },
  };
}
