CREATE TABLE IF NOT EXISTS "kivo_batch_summary" (
    "run_id" VARCHAR NOT NULL,
    "scenario" VARCHAR NOT NULL,
    "spcode" BIGINT,
    "model_points" BIGINT,
    "policies" DOUBLE PRECISION,
    "sum_assured" DOUBLE PRECISION,
    "annual_prem" DOUBLE PRECISION,
    "fund_value" DOUBLE PRECISION,
    "p_benefit_paid" DOUBLE PRECISION,
    "expected_benefit_collected" DOUBLE PRECISION,
    "premium_shortfall" DOUBLE PRECISION
)
