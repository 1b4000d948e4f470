import { invoke } from '../bridge';
import { logFailure } from '../lib/failure';
import { Command, type OnlineAccount } from '../bridge/names';

// The online account as the pages see it. Every request of a page to the online service goes through
// the program's own commands, which hold the account's token; the pages never do.

export async function signedInAccount(): Promise<OnlineAccount | null> {
  const status = await invoke(Command.cloud_status).catch(logFailure(Command.cloud_status, null));
  return status?.account ?? null;
}
