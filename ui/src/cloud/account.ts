// The online account as the pages see it. Every request of a page to the online service goes through
// the program's own commands, which hold the account's token; the pages never do. This version has
// no online account yet, so nobody is signed in and no page sends anything.
export interface OnlineAccount {
  email: string;
}

export async function signedInAccount(): Promise<OnlineAccount | null> {
  console.info('Online account: not in this version; signed out');
  return null;
}
