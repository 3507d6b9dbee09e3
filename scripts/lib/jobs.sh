# SPDX-License-Identifier: MIT
# The one cap on parallel jobs for every script's builds and test runs: the
# machine's cores, at most 8, since other builds share it. KEYBOX_JOBS sets
# another number (KEYBOX_JOBS=4 ./scripts/test). Source it; it sets $jobs.
jobs=${KEYBOX_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
