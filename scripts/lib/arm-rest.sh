# The arm's rest as the scripts judge it, the numbers of helmsman's and stagehand's own rule
# (middleware/rest/Inc/zarnik/rest/ArmRest.h; a test keeps them in step): every joint
# slower than ARM_REST_SPEED (rad/s) for ARM_REST_CYCLES arm states in a row. The programs'
# lines give speeds rounded to 4 decimals, so a speed just below the rest speed reads as
# the rest speed itself: a judge passes a reading up to ARM_REST_SPEED and fails one above.
ARM_REST_SPEED=0.035
ARM_REST_CYCLES=20
