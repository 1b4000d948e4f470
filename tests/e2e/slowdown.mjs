// How much slower than an idle developer's machine this one runs right now. The limits that keep a
// broken program from hanging the run are written for an idle machine and stretched by this factor
// (harness.mjs `scaled`), so a busy or small machine waits longer instead of failing.
//
// The test command measures it once at the start of the run and passes it to every test in
// TOVRINAX_TEST_SLOWDOWN; a test file run on its own measures it when it is first needed.
// `node slowdown.mjs` prints a measurement.

import { fileURLToPath } from 'node:url';

// A fixed piece of work and the processor time it takes on one idle core of the developers'
// machine; the factor is the wall time it takes now over that time.
const ROUNDS = 8;
const ITERATIONS = 20_000_000;
const REFERENCE_MS = 26;
// A machine so busy that a limit stretched further would only delay the report of a real hang.
const MOST = 10;

function work(iterations) {
  let x = 1;
  for (let i = 0; i < iterations; i++) x = (Math.imul(x, 1103515245) + 12345) | 0;
  return x;
}

/** Runs the work and answers the factor, at least 1 and at most 10, to one decimal. */
export function measureSlowdown() {
  work(ITERATIONS / 20);  // compiled before it is timed
  const began = performance.now();
  for (let round = 0; round < ROUNDS; round++) work(ITERATIONS);
  return bounded((performance.now() - began) / (ROUNDS * REFERENCE_MS));
}

function bounded(factor) {
  return Math.round(Math.min(MOST, Math.max(1, factor)) * 10) / 10;
}

let measured;

/** The factor of this run: TOVRINAX_TEST_SLOWDOWN when it holds a number, else measured once. */
export function slowdown() {
  if (measured === undefined) {
    const given = Number(process.env.TOVRINAX_TEST_SLOWDOWN);
    measured = Number.isFinite(given) && given > 0 ? bounded(given) : measureSlowdown();
  }
  return measured;
}

/** A limit of `ms` on an idle machine, stretched for this one. */
export function scaled(ms) {
  return Math.round(ms * slowdown());
}

/**
 * The limit of a wait of `ms` on an idle machine with the machine measured again now: a wait that
 * has run out its limit goes on while it is within this one, since a machine that grew busier
 * after the run's start is slow, not hung.
 */
export function scaledNow(ms) {
  return Math.round(ms * Math.max(slowdown(), measureSlowdown()));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) console.log(measureSlowdown());
