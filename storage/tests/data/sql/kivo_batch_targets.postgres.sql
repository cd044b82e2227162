CREATE TABLE IF NOT EXISTS "results"."kivo_batch_targets" (
    "run_id" VARCHAR NOT NULL,
    "scenario" VARCHAR NOT NULL,
    "spcode" BIGINT,
    "target_label" VARCHAR NOT NULL,
    "p_inforce" DOUBLE PRECISION
)
