CREATE TABLE IF NOT EXISTS "kivo_policy_targets" (
    "run_id" VARCHAR NOT NULL,
    "scenario" VARCHAR NOT NULL,
    "product" VARCHAR NOT NULL,
    "pol_number" VARCHAR NOT NULL,
    "target_label" VARCHAR NOT NULL,
    "p_inforce" DOUBLE PRECISION,
    "solved_premium" DOUBLE PRECISION,
    PRIMARY KEY ("run_id", "scenario", "product", "pol_number", "target_label")
)
