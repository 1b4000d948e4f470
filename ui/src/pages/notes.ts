// The fixed sample note pages under "/notes/".

export interface SampleNote {
  title: string;
  date: string;
  time?: string;
  attendees?: string[];
  tags: string[];
  body: string;
}

export const SAMPLE_NOTES: Record<string, SampleNote> = {
  'action-items': {
    title: 'Action Items',
    date: '2024-12-26',
    tags: ['Tasks', 'Todo', 'Planning'],
    body: `<h1>Action Items</h1>
<h2>This week</h2>
<ul><li>[ ] Send the meeting summary to the team</li><li>[ ] Book the room for the quarterly review</li><li>[ ] Update the project timeline</li></ul>
<h2>Later</h2>
<ul><li>[ ] Collect feedback on the new onboarding</li><li>[ ] Plan the January workshop</li></ul>`,
  },
  'product-review': {
    title: 'Product Review',
    date: '2024-12-26',
    time: '2:00 PM - 3:00 PM',
    attendees: ['Alex Chen', 'Maya Lin', 'Jordan Lee'],
    tags: ['Product', 'Review', 'Quarterly'],
    body: `<h1>Product Review</h1>
<h2>Highlights</h2>
<ol><li>Transcription accuracy improved on long meetings</li><li>Summaries are ready sooner after a recording stops</li></ol>
<h2>Concerns</h2>
<ul><li>Setup still takes too many steps for new users</li><li>Export layouts need another pass</li></ul>
<h2>Action items</h2>
<ul><li>[ ] Draft the simplified setup flow</li><li>[ ] Review export templates with design</li></ul>`,
  },
  'project-ideas': {
    title: 'Project Ideas',
    date: '2024-12-26',
    tags: ['Ideas', 'Planning'],
    body: `<h1>Project Ideas</h1>
<h2>Worth exploring</h2>
<ul><li>Meeting templates per team</li><li>Weekly digest of open action items</li><li>Glossary suggestions from past meetings</li></ul>
<h2>Questions</h2>
<ol><li>Which teams would try it first?</li><li>What would we measure?</li></ol>`,
  },
  'team-sync-dec-26': {
    title: 'Team Sync - Dec 26',
    date: '2024-12-26',
    time: '10:00 AM - 11:00 AM',
    attendees: ['Sam Wu', 'Priya Nair', 'Chris Park'],
    tags: ['Team Sync', 'Weekly', 'Product'],
    body: `<h1>Team Sync - Dec 26</h1>
<h2>Updates</h2>
<ul><li>Release candidate is in testing</li><li>Two fixes left for the calendar view</li></ul>
<h2>Decisions</h2>
<ol><li>Ship after the holiday break</li><li>Keep the old export for one more version</li></ol>
<h2>Action items</h2>
<ul><li>[ ] Finish the calendar fixes</li><li>[ ] Write the release notes</li></ul>`,
  },
};
