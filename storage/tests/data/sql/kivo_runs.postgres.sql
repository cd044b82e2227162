CREATE TABLE IF NOT EXISTS "results"."kivo_runs" (
    "run_id" VARCHAR NOT NULL,
    "run_plan" VARCHAR,
    "run_config" VARCHAR,
    "started_utc" TIMESTAMP,
    "finished_utc" TIMESTAMP,
    "run_user" VARCHAR,
    "kivo_version" VARCHAR,
    "kivo_commit" VARCHAR,
    "confidence" DOUBLE PRECISION,
    "comorbidity_log_sd" DOUBLE PRECISION,
    "solved_premiums" BOOLEAN,
    "cancelled" BOOLEAN,
    "schema_version" BIGINT NOT NULL,
    PRIMARY KEY ("run_id")
)
