// A meeting of five minutes and more that the live-recording tests and benches speak: two people
// reviewing a product release, taking turns, short answers ("Yes.", "Right, agreed.") between
// turns of 35 to 42 words, with the short pauses of a real conversation (0.3 to 1.1 s) after each
// turn, so that a recogniser gets a new piece of speech every few seconds and never a long silence
// to catch up in. The first voice speaks the turns of speaker 0, the second those of speaker 1.
import { speak, writeWav } from './real_models.mjs';
import { sleep } from './speech_recording.mjs';

/** `{ speaker, text, pause }`: who says it, what, and the seconds of silence after it. */
export const FIVE_MINUTE_MEETING = [
  [0, 'Good morning, thanks for joining. Let us start with the release review, then the budget, and we finish with the support plan for the next quarter.', 0.6],
  [1, 'Good morning.', 0.4],
  [0, 'The release went out on Tuesday as planned. Most users updated within two days, and the crash reports dropped by half compared with the previous version, which is the best result we have had this year.', 0.8],
  [1, 'Yes.', 0.3],
  [0, 'The one problem was the login screen on older phones. Some people saw an empty page after they typed their password, and they had to close the app and open it again before it worked.', 0.7],
  [1, 'Right, agreed. We saw the same reports in the support inbox. Most of them came from the same two phone models, and the team already has a fix that is waiting for review since yesterday.', 1.1],
  [0, 'Good. When can it ship?', 0.5],
  [1, 'If the review is done today, we can send it to the store on Thursday morning, and most users would have it by the weekend.', 0.6],
  [0, 'Okay.', 0.3],
  [1, 'There is one more thing about the release. The new search was used by more people than we expected, almost a third of all users in the first week, and the servers were busy at lunch time every day.', 0.9],
  [0, 'Did that slow anything down for the users?', 0.4],
  [1, 'A little. The answers took about two seconds instead of one during the busiest hour. We added two more servers on Friday, and since then the answers have been fast again.', 0.8],
  [0, 'Right. Next, the budget. We spent less than planned on the servers in the spring, so we have some money left for the second half of the year. I would like to use part of it for testing.', 1.0],
  [1, 'That makes sense to me.', 0.5],
  [0, 'The test team asked for ten more phones of different ages, and for a service that runs our tests on many devices every night. Together that costs about the same as we saved on the servers.', 0.7],
  [1, 'Sure, go ahead. But we should keep some of it for the summer. Every year the traffic grows when people travel, and last year we had to buy servers in a hurry, which cost us almost twice the usual price.', 0.9],
  [0, 'Good point. Let us keep a third of it for the summer and spend the rest on testing.', 0.6],
  [1, 'Yes.', 0.3],
  [0, 'Then the support plan. The support team answered most questions within a day last month, but the weekend was a problem. Questions sent on Saturday often waited until Monday afternoon or even later for their first answer.', 0.8],
  [1, 'Right, agreed. We could ask two people from the team to take turns on the weekend. They would only answer the urgent questions, and they would get a free day during the week for every weekend day they work.', 1.0],
  [0, 'Would they be happy with that?', 0.5],
  [1, 'I asked a few of them last week. Three people said they would like to try it for a month, as long as the plan is written down and the turns are shared fairly between them.', 0.7],
  [0, 'Okay, then let us try it in the next month and look at the numbers again at the end of it.', 0.6],
  [1, 'Thanks.', 0.3],
  [0, 'There is also the help page. Many questions are the same every week, about passwords, about payments and about moving the data to a new phone. A better help page could answer most of them.', 0.9],
  [1, 'Exactly. The writers can start on it next week. They would write short answers with pictures for the twenty most common questions, and we would put a link to the page on the login screen and in the settings.', 0.8],
  [0, 'How long would that take?', 0.4],
  [1, 'About three weeks for the first version, and then one day every month to keep it up to date with the new features.', 0.6],
  [0, 'Good. One more question about the payments. Some users wrote to us that they paid twice for the same month. Do we know how many people that happened to, and did they get their money back?', 1.1],
  [1, 'It happened to about forty people. All of them got their money back within a week, and the bank found the cause. It was a problem on their side that they fixed at the end of the month.', 0.8],
  [0, 'Right.', 0.3],
  [1, 'We also wrote to every one of them to say sorry and to explain what happened, and most of them answered that they were happy with how it was handled.', 0.7],
  [0, 'Thank you for doing that. Let us talk about the next release. The plan is to bring the dark mode, the new photo editor and the faster start. Is that still possible by the end of next month, as we promised?', 0.9],
  [1, 'The dark mode and the faster start are almost done already. The photo editor needs more time, because the designers changed the buttons twice, and the team had to build the tools again each time.', 0.8],
  [0, 'Then we move the editor to the release after that.', 0.5],
  [1, 'Yes. I would also like to ask for a week without new features before the release, only for fixing bugs and for testing on the new phones. Last time we found three serious problems in that week.', 1.0],
  [0, 'Right, agreed. Put it in the plan. What about the users who asked for the app on tablets? We get a few messages about it every week, and the larger screen would help people who edit many photos at the same time.', 0.8],
  [1, 'It is a good idea, but it is a lot of work. Every screen would need a second layout, and we would need to test on tablets too. I think it is a project for next year, not for this one.', 0.9],
  [0, 'Okay, then we write it down for the planning in the autumn.', 0.4],
  [1, 'Sure.', 0.3],
  [0, 'Last point from me. The team worked many late evenings before the release, and I want to thank everyone for that. I would like to take the whole team out for dinner at the end of the month.', 0.7],
  [1, 'They will like that. I will ask the team which evening works for most people and book a table. There is a new place near the office that several people have wanted to try since it opened in the spring.', 0.8],
  [0, 'Perfect. So, to sum up. The login fix ships on Thursday, a third of the money we saved stays for the summer, the weekend support starts next month, and the photo editor moves to the release after next.', 1.0],
  [1, 'And the help page starts next week, and the week of testing goes into the plan before the next release.', 0.6],
  [0, 'Yes, thank you. I will send the notes to everyone this afternoon.', 0.5],
  [1, 'Thanks, see you next week.', 0.4],
].map(([speaker, text, pause]) => ({ speaker, text, pause }));

/**
 * The meeting spoken by the voices `voices` (the first for speaker 0, the second for speaker 1):
 * its turns with `file` and `samples` as `speak` gives them.
 */
export function spokenFiveMinuteMeeting(t, voices, turns = FIVE_MINUTE_MEETING) {
  const said = voices.map((voice, v) => speak(t, voice, turns.filter((turn) => turn.speaker === v).map((turn) => turn.text)));
  const next = [0, 0];
  return turns.map((turn) => ({ ...turn, ...said[turn.speaker][next[turn.speaker]++] }));
}

/**
 * A conversation for `recordSpeech` that speaks `turns` (as `spokenFiveMinuteMeeting` gives them):
 * speaker 0 on the microphone, speaker 1 on the computer's sound, each turn's pause after it, and
 * a second and a half after the last.
 */
export const playedTurns = (turns) => async ({ say, play }) => {
  for (const turn of turns) {
    if (turn.speaker === 0) await say(turn.samples);
    else await play(turn.file);
    await sleep(turn.pause * 1000);
  }
  await sleep(1500);
};

/** What the two sources play, one after the other with each turn's pause, as one file. */
export const turnsAsOneFile = (file, turns) => writeWav(file, Buffer.concat(turns.flatMap((turn) => [
  turn.samples, Buffer.alloc(2 * Math.round(16000 * turn.pause)),
])));
