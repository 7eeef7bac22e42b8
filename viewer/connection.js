// The document stream: one WebSocket to /stream on the page's own host, opened again with a
// growing pause whenever it closes, so that the page picks up a restarted server by itself.

const FIRST_RETRY_MS = 500;
const LAST_RETRY_MS = 8000;

export function streamUrl(location) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/stream`;
}

// onDocument(text) for each message; onStatus(state, detail) with state "connecting", "live" or
// "waiting" (closed, retrying after detail ms); beforeOpen() is awaited before every attempt,
// onOpen() called once the stream is open.
export function connect(url, { onDocument, onStatus, beforeOpen, onOpen }) {
  let retryMs = FIRST_RETRY_MS;
  let socket = null;

  const open = async () => {
    onStatus("connecting");
    if (beforeOpen) await beforeOpen();
    socket = new WebSocket(url);
    socket.onopen = () => {
      retryMs = FIRST_RETRY_MS;
      onStatus("live");
      if (onOpen) onOpen();
    };
    socket.onmessage = (event) => onDocument(event.data);
    socket.onclose = () => {
      socket = null;
      onStatus("waiting", retryMs);
      setTimeout(open, retryMs);
      retryMs = Math.min(retryMs * 2, LAST_RETRY_MS);
    };
  };
  open();
  return { close: () => socket && socket.close() };
}
