// A recording's address for a page's audio element. The back end allows the file and serves it
// from the loopback bridge under a token of its own; pages the bridge serves use the path on their
// own origin, the desktop windows' pages the full loopback address (their own scheme cannot play
// media).
import { Command } from './names';
// Through the module the pages import, so a test's stand-in for it answers here too.
import { invoke } from './index';

export async function playableAddress(path: string): Promise<string> {
  const address = await invoke(Command.media_address, { path });
  const onBridge = typeof location !== 'undefined' && location.protocol.startsWith('http');
  return onBridge || !address.url ? address.path : address.url;
}
